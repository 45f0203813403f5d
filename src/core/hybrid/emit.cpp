#include "core/hybrid/emit.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/handle.hpp"
#include "core/hybrid/bridge_state.hpp"
#include "platform/log.hpp"
#include "platform/scratch_text.hpp"
#include "platform/utf8.hpp"
#include "utils/hex.hpp"

namespace app::core::hybrid {

namespace {

// Sixteen bytes as one value of the compiler's vector type, which maps onto
// the SSE2 and NEON registers alike.
using Block = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t kBlock = sizeof(Block);

// The bytes a JSON string cannot hold as they are: control bytes, '"' and
// '\\', as all-ones lanes.
Block escapes(const char* p) {
  Block block;
  std::memcpy(&block, p, kBlock);
  return (block < 0x20) | (block == '"') | (block == '\\');
}

// Whether any of the 32 bytes at `p` needs an escape: two blocks per test,
// as plain text rarely stops the scan.
bool needs_escape(const char* p) {
  const Block hit = escapes(p) | escapes(p + kBlock);
  std::array<std::uint64_t, 2> halves{};
  std::memcpy(halves.data(), &hit, kBlock);
  return (halves[0] | halves[1]) != 0;
}

// A JSON string as the library writes it (two-letter escapes, other control
// bytes as \u00xx, everything else as it is), appended in runs: answers may
// carry megabytes, so plain text is passed over 32 bytes at a time. The
// text is UTF-8 already; append_quoted below replaces what is not.
void append_quoted_utf8(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t left = text.size() - i;
    if (left >= 2 * kBlock) {
      if (!needs_escape(text.data() + i)) {
        i += 2 * kBlock;
        continue;
      }
    } else {
      // The tail in one test too, padded with a byte that needs no escape:
      // most texts are short names.
      std::array<char, 2 * kBlock> tail;
      tail.fill('a');
      std::memcpy(tail.data(), text.data() + i, left);
      if (!needs_escape(tail.data())) break;
    }
    // Blocks with something to escape, or the tail: byte by byte.
    const std::size_t end = std::min(text.size(), i + 2 * kBlock);
    for (; i < end; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(text.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default: {
          const char code[] = {
              '\\', 'u', '0', '0', utils::hex::digit(c >> 4), utils::hex::digit(c)};
          out.append(code, sizeof code);
        }
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_quoted(std::string& out, std::string_view text) {
  if (platform::utf8::is_valid(text)) {
    append_quoted_utf8(out, text);
  } else {
    append_quoted_utf8(out, platform::utf8::lossy(text));
  }
}

const HybridValue* value_of(const std::optional<HybridValue>& value) {
  return value ? &*value : nullptr;
}

const std::string* text_of(const HybridValue* value) {
  return value ? std::get_if<std::string>(&value->value) : nullptr;
}

// A string value is written by `append_string`, which knows whether it is UTF-8.
void append_value(std::string& out, const HybridValue* value,
                  void (*append_string)(std::string&, std::string_view)) {
  if (const auto* text = text_of(value)) {
    append_string(out, *text);
  } else if (!value) {
    out += "null";
  } else {
    out += value_json(*value).dump();
  }
}

// {"callbackId":<id>,"<key>":<value>}, or {"callbackId":<id>} without a
// value: the one payload of every answer, written straight into its text.
std::string answer_text(std::uint64_t callback_id, std::string_view key,
                        const std::optional<HybridValue>& value) {
  const auto* text = text_of(value_of(value));
  std::string out;
  out.reserve(48 + key.size() + (text ? text->size() + text->size() / 8 : 0));
  out += "{\"callbackId\":";
  out += std::to_string(callback_id);
  if (value) {
    out += ",\"";
    out += key;
    out += "\":";
    append_value(out, value_of(value), append_quoted);
  }
  out += '}';
  return out;
}

}  // namespace

CallTexts::CallTexts(std::string_view name)
    : name_(name), name_valid_(platform::utf8::is_valid(name)) {
  if (!name_valid_) return;
  name_quoted_ = ",\"name\":";
  append_quoted_utf8(name_quoted_, name);
  name_quoted_ += ",\"param\":";
}

Result<> CallTexts::append(std::string& out, std::uint64_t callback_id,
                           const HybridValue* param) const {
  const auto* text = text_of(param);
  if (!name_valid_ || (text && !platform::utf8::is_valid(*text))) {
    // Not written with replacements: the writer's own error fails the call.
    nlohmann::ordered_json wrapper = nlohmann::ordered_json::object();
    wrapper["callbackId"] = callback_id;
    wrapper["name"] = std::string(name_);
    wrapper["param"] = param ? value_json(*param) : nullptr;
    auto written = compact_json(wrapper);
    if (!written) return fail(written.error());
    out += *written;
    return {};
  }
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), callback_id).ptr;
  out.reserve(out.size() + 24 + name_quoted_.size() + (text ? text->size() + text->size() / 8 : 8));
  out += "{\"callbackId\":";
  out.append(digits.data(), end);
  out += name_quoted_;
  append_value(out, param, append_quoted_utf8);
  out += '}';
  return {};
}

namespace {

struct CallText;

}  // namespace

Result<std::string> compact_json(const nlohmann::ordered_json& json) {
  try {
    return json.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

Result<> emit_event(const std::string& event, const nlohmann::ordered_json& payload,
                    const platform::Document& document) {
  auto text = compact_json(payload);
  if (!text) return fail(text.error());
  return Handle::global().app_handle->emit_to(document, event, *text);
}

Result<> emit_native_interface(std::uint64_t callback_id, std::string_view name,
                               const std::optional<HybridValue>& param) {
  static const std::string event = kNativeInterface;
  // The shell copies the payload out: its text is built in a kept buffer.
  platform::ScratchText<CallText> text;
  if (auto written = CallTexts(name).append(*text, callback_id, value_of(param)); !written) {
    return written;
  }
  return Handle::global().app_handle->emit_to({}, event, *text);
}

Result<> emit_native_interface_each(std::span<const std::string_view> payloads) {
  static const std::string event = kNativeInterface;
  return Handle::global().app_handle->emit_all_each(event, payloads);
}

Result<> emit_js_callback_data(std::uint64_t callback_id, const std::optional<HybridValue>& data,
                               const platform::Document& document) {
  return Handle::global().app_handle->emit_to(document, kJsCallback,
                                              answer_text(callback_id, "data", data));
}

Result<> emit_js_callback_error(std::uint64_t callback_id, const std::string& error,
                                const platform::Document& document) {
  return Handle::global().app_handle->emit_to(
      document, kJsCallback, answer_text(callback_id, "error", HybridValue::string(error)));
}

void emit_js_progress(std::uint64_t callback_id, const std::optional<HybridValue>& progress,
                      const platform::Document& document) {
  auto sent = Handle::global().app_handle->emit_to(document, kJsProgress,
                                                   answer_text(callback_id, "progress", progress));
  if (!sent) platform::log::get(kTarget)->error("{}", sent.error());
}

}  // namespace app::core::hybrid
