#include "platform/invoke_text.hpp"

#include "platform/nesting.hpp"

namespace platform {

Result<nlohmann::json> read_invoke_args(const std::string& command, std::string_view text) {
  // Refused before a tree of that depth is built at all.
  if (auto shallow = nesting::check_json(text); !shallow) {
    return fail(command + ": " + shallow.error());
  }
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return fail("invoke arguments are not valid JSON");
  return parsed;
}

}  // namespace platform
