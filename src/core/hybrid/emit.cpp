#include "core/hybrid/emit.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/handle.hpp"
#include "core/hybrid/bridge_state.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace app::core::hybrid {

namespace {

// Whether any of the eight bytes of `word` is a control byte, '"' or '\\':
// the bytes a JSON string cannot hold as they are. Exact for the word as a
// whole, which is all the caller asks.
bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto below = [](std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHigh; };
  return (below(word, 0x20) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1)) !=
         0;
}

// A JSON string as the library writes it (two-letter escapes, other control
// bytes as \u00xx, everything else as it is), appended in runs: answers may
// carry megabytes, so plain text is passed over eight bytes at a time. Text
// that is not UTF-8 is written replaced, so that every answer can be sent.
void append_quoted(std::string& out, std::string_view text) {
  if (!platform::utf8::is_valid(text)) {
    append_quoted(out, platform::utf8::lossy(text));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      if (!needs_escape(word)) {
        i += 8;
        continue;
      }
    }
    // A word with something to escape, or the tail: byte by byte.
    const std::size_t end = std::min(text.size(), i + 8);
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
          const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
          out.append(code, sizeof code);
        }
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

// {"callbackId":<id>,"<key>":<value>}, or {"callbackId":<id>} without a
// value: the one payload of every answer, written straight into its text.
std::string answer_text(std::uint64_t callback_id, std::string_view key,
                        const std::optional<HybridValue>& value) {
  const auto* text = value ? std::get_if<std::string>(&value->value) : nullptr;
  std::string out;
  out.reserve(48 + key.size() + (text ? text->size() + text->size() / 8 : 0));
  out += "{\"callbackId\":";
  out += std::to_string(callback_id);
  if (value) {
    out += ",\"";
    out += key;
    out += "\":";
    if (text) {
      append_quoted(out, *text);
    } else {
      out += value_json(value).dump();
    }
  }
  out += '}';
  return out;
}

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
