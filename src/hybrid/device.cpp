/*
 * Reads the device values the page asks for from a DeviceSources set of callbacks. These are the
 * system's by default, or a set installed for tests in a locked cell. Each reader checks that its
 * callback is set and that the text is valid UTF-8. It returns no value rather than a placeholder
 * when the result is unusable.
 */
#include "hybrid/device.hpp"

#include <set>
#include <string_view>

#include "hybrid/log_target.hpp"
#include "platform/lock.hpp"
#include "platform/utf8.hpp"

namespace app::hybrid {

namespace {

constexpr std::string_view kUnknown = "unknown";

// The cell starts empty and only set_for_tests fills it.
platform::Cell<std::optional<DeviceSources>>& test_sources() {
  static platform::Cell<std::optional<DeviceSources>> cell{"device sources"};
  return cell;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  // For example, a tab, abc and a newline give abc. Text made only of white space gives an empty
  // view.
  return text.substr(first, last - first + 1);
}

// A text read from the system, or the placeholder word when it is missing,
// empty or not UTF-8.
std::string or_unknown(const std::optional<std::string>& text) {
  if (!text || text->empty() || !platform::utf8::is_valid(*text)) return std::string(kUnknown);
  return *text;
}

std::string lowercase(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Accounts that no person logs in with.
bool system_account(const UserAccount& account) {
  // Accounts with a shell ending in /false or /uucico, a uid above 65535, or a name that is not
  // UTF-8 are skipped.
  const std::string_view shell = account.shell;
  return shell.ends_with("/false") || shell.ends_with("/uucico") || account.uid > 65535 ||
         !platform::utf8::is_valid(account.name);
}

}  // namespace

DeviceSources DeviceSources::current() {
  // If the cell cannot be read, or holds no test set, the system sources are used.
  auto sources = test_sources().with(kTarget, [](std::optional<DeviceSources>& s) { return s; });
  if (sources && *sources) return std::move(**sources);
  return system();
}

void DeviceSources::set_for_tests(std::optional<DeviceSources> sources) {
  (void)test_sources().with(kTarget,
                            [&](std::optional<DeviceSources>& s) { s = std::move(sources); });
}

std::optional<std::string> hardware_uuid(const DeviceSources& sources) {
  if (!sources.platform_uuid) return std::nullopt;
  const auto raw = sources.platform_uuid();
  if (!raw || !platform::utf8::is_valid(*raw)) return std::nullopt;
  const std::string_view text = trim(*raw);
  // Text made only of zeros, F letters and dashes is refused, and so is text that trimmed down to
  // nothing.
  if (text.find_first_not_of("0fF-") == std::string_view::npos) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> os_version(const DeviceSources& sources) {
  const auto name = or_unknown(sources.kernel_name ? sources.kernel_name() : std::nullopt);
  const auto release = or_unknown(sources.kernel_release ? sources.kernel_release() : std::nullopt);
  std::string text = name + " " + release;
  // The check is on a lowercased copy. Either placeholder, or a real value that contains unknown
  // in any case, such as Linux UNKNOWN, gives no value.
  if (lowercase(text).find(kUnknown) != std::string::npos) return std::nullopt;
  return text;
}

std::optional<std::string> os_username(const DeviceSources& sources) {
  // A set, non-empty, UTF-8 user variable wins before any account is looked at.
  if (sources.env_user) {
    auto user = sources.env_user();
    if (user && !user->empty() && platform::utf8::is_valid(*user)) return user;
  }
  if (!sources.user_accounts) return std::nullopt;
  std::set<std::string> seen;
  for (const auto& account : sources.user_accounts()) {
    // System accounts are skipped before the name is recorded, so they never hide a later entry
    // with the same name.
    if (system_account(account)) continue;
    // Only the first entry of a name counts.
    if (!seen.insert(account.name).second) continue;
    // A first entry below uid 501 still marks its name as seen, so a later entry with that name
    // and uid 501 is skipped.
    if (!account.name.empty() && account.uid >= 501) return account.name;
  }
  return std::nullopt;
}

}  // namespace app::hybrid
