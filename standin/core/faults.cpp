/*
 * Reads the test fault switches from environment variables whose names start with kPrefix and
 * fills a Faults value with them. A variable that is missing or empty leaves its field at the
 * default. A variable that is set must parse exactly and fall within its range; otherwise the
 * whole read fails with a message that names the switch and quotes its text. Numbers go through
 * number, and on/off switches go through flag, which accepts only "1" and "0".
 */
#include "standin/core/faults.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace standin::core {

using platform::fail;
using platform::Result;

namespace {

constexpr std::string_view kPrefix = "VORABAY_STANDIN_CORE_";

// An empty value counts as unset, so the field keeps its default.
std::optional<std::string> env(std::string_view name) {
  const std::string full = std::string(kPrefix) + std::string(name);
  const char* value = std::getenv(full.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The whole text must be one decimal number within [min, max]. For example, "12x" fails because
// end stops before the x, and "-5" for EXIT_CODE fails the min check.
Result<long long> number(std::string_view text, std::string_view name, long long min,
                         long long max) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < min ||
      value > max) {
    return fail(fmt::format("bad fault switch {}{}: '{}'", kPrefix, name, text));
  }
  return value;
}

Result<bool> flag(std::string_view name) {
  const auto value = env(name);
  if (!value) return false;
  if (*value == "1") return true;
  if (*value == "0") return false;
  return fail(fmt::format("bad fault switch {}{}: '{}'", kPrefix, name, *value));
}

}  // namespace

Result<Faults> read_faults_from_env() {
  Faults faults;
  if (auto v = env("EXIT_AFTER_MS")) {
    // The upper bound is 86,400,000 ms, which is one day.
    auto ms = number(*v, "EXIT_AFTER_MS", 0, 86'400'000);
    if (!ms) return fail(ms.error());
    faults.exit_after = std::chrono::milliseconds(*ms);
  }
  if (auto v = env("EXIT_CODE")) {
    auto code = number(*v, "EXIT_CODE", 0, 255);
    if (!code) return fail(code.error());
    faults.exit_code = static_cast<int>(*code);
  }
  // The value has the form "count:status". For example, "3:503" lets take_rest_fault in CoreState
  // return 503 three times. The text before the first colon is the count and the text after it is
  // the status.
  if (auto v = env("FAIL_REST")) {
    const auto colon = v->find(':');
    if (colon == std::string::npos) {
      return fail(fmt::format("bad fault switch {}FAIL_REST: '{}'", kPrefix, *v));
    }
    auto count = number(std::string_view(*v).substr(0, colon), "FAIL_REST", 0, 1'000'000);
    auto status = number(std::string_view(*v).substr(colon + 1), "FAIL_REST", 100, 599);
    // If either half fails, the error message quotes the whole value rather than the half that
    // failed.
    if (!count || !status) {
      return fail(fmt::format("bad fault switch {}FAIL_REST: '{}'", kPrefix, *v));
    }
    faults.fail_rest_count = static_cast<int>(*count);
    faults.fail_rest_status = static_cast<unsigned>(*status);
  }
  auto bad = flag("BAD_TRAFFIC");
  if (!bad) return fail(bad.error());
  faults.bad_traffic = *bad;
  if (auto v = env("DEEP_TRAFFIC")) {
    auto levels = number(*v, "DEEP_TRAFFIC", 1, 100'000'000);
    if (!levels) return fail(levels.error());
    faults.deep_traffic = *levels;
  }
  auto refuse = flag("REFUSE_START");
  if (!refuse) return fail(refuse.error());
  faults.refuse_start = *refuse;
  return faults;
}

}  // namespace standin::core
