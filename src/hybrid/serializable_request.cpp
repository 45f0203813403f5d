/*
 * Maps RequestMethod to and from its upper-case text and reads a SerializableRequest through the
 * generic JSON reader, which takes its field names from the Record member list.
 */
#include "hybrid/serializable_request.hpp"

#include <array>
#include <utility>

#include "utils/json/read.hpp"

namespace app::hybrid {

namespace {

constexpr std::array<std::pair<std::string_view, RequestMethod>, 3> kMethods{{
    {"GET", RequestMethod::get},
    {"POST", RequestMethod::post},
    {"HEAD", RequestMethod::head},
}};

}  // namespace

std::string_view to_str(RequestMethod method) {
  for (const auto& [text, value] : kMethods) {
    if (value == method) return text;
  }
  // Not reached for the three listed enumerators; any other value falls back to GET.
  return "GET";
}

Result<SerializableRequest> read_serializable_request(std::string_view json) {
  return utils::json::read<SerializableRequest>(json);
}

}  // namespace app::hybrid

namespace app::utils::json {

Result<void> Value<hybrid::RequestMethod>::read(Reader& r, hybrid::RequestMethod& out) {
  auto got = r.next();
  if (!got) return fail(got.error());
  const Event& event = **got;
  // A non-string event, null included, fails with the reader's type error naming enum
  // RequestMethod.
  if (event.kind != Kind::string) return r.invalid_type(event, expected());
  const auto text = r.text(event);
  // Matching is exact and case-sensitive, so "post" fails with the unknown-variant text.
  for (const auto& [name, value] : hybrid::kMethods) {
    if (name == text) {
      out = value;
      return {};
    }
  }
  return r.fail_at(
      event, "unknown variant `" + std::string(text) + "`, expected one of `GET`, `POST`, `HEAD`");
}

}  // namespace app::utils::json
