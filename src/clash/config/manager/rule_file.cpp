/*
 * Reads a rule file in two blocking jobs. The first loads the size-bounded text and checks that it
 * is UTF-8; the second parses it into rules. An exception in either job becomes a failure.
 * is_rule_valid follows the same path and drops the parsed rules.
 */
#include "clash/config/manager/rule_file.hpp"

#include <exception>

#include "platform/utf8.hpp"
#include "utils/page_file.hpp"

namespace app::clash::config::manager {

namespace {

constexpr const char* kTaskFailed = "background task failed";

platform::Task<Result<std::string>> read_text(std::string path) {
  auto work = [path = std::move(path)]() -> Result<std::string> {
    auto text = utils::page_file::read_regular(path, kRuleFileLimit,
                                               utils::page_file::ErrorText::with_code);
    // The UTF-8 check runs only on text that was read; a read error passes through untouched.
    if (text && !platform::utf8::is_valid(*text)) return fail("stream did not contain valid UTF-8");
    return text;
  };
  auto reading = platform::Runtime::global().run_blocking(std::move(work));
  try {
    co_return co_await std::move(reading);
  } catch (const std::exception&) {
    // Any exception from the job is reported only as this fixed text, whereas parse_text keeps the
    // what() text.
    co_return fail(kTaskFailed);
  }
}

platform::Task<Result<Rules>> parse_text(std::string text) {
  auto work = [text = std::move(text)] { return parse_rules_blocking(text); };
  auto parsing = platform::Runtime::global().run_blocking(std::move(work));
  try {
    co_return co_await std::move(parsing);
  } catch (const std::exception& e) {
    co_return fail(e.what());
  }
}

}  // namespace

Result<Rules> parse_rules_blocking(std::string_view text) {
  return read_rules(text);
}

platform::Task<Result<Rules>> read_rule_file(std::string path) {
  auto reading = read_text(std::move(path));
  auto text = co_await std::move(reading);
  if (!text) co_return fail(std::move(text.error()));
  auto parsing = parse_text(std::move(*text));
  co_return co_await std::move(parsing);
}

platform::Task<Result<bool>> is_rule_valid(std::string path) {
  auto reading = read_rule_file(std::move(path));
  auto rules = co_await std::move(reading);
  if (!rules) co_return fail(std::move(rules.error()));
  // The parsed rules are discarded; only success matters here.
  co_return true;
}

}  // namespace app::clash::config::manager
