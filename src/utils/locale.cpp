#include "utils/locale.hpp"

#include <atomic>
#include <vector>

namespace app::utils::locale {

namespace {

struct Chosen {
  std::optional<std::string> system;
  std::string_view current;
};

// Written once at start and read by every text lookup afterwards, from any
// thread: a pointer published once is all the locking it needs.
std::atomic<const Chosen*> chosen{nullptr};

}  // namespace

std::string_view locale_for(const std::optional<std::string>& system_locale) {
  if (!system_locale || system_locale->size() < 2) return "en";
  std::string_view s = *system_locale;
  if (s.substr(0, 2) != "zh") return "en";
  if (s.ends_with("HK")) return "zh-HK";
  if (s.ends_with("TW")) return "zh-TW";
  return "zh";
}

void choose_locale(std::optional<std::string> system_locale) {
  auto* next = new Chosen{system_locale, locale_for(system_locale)};
  const Chosen* none = nullptr;
  if (!chosen.compare_exchange_strong(none, next, std::memory_order_acq_rel)) delete next;
}

std::string_view current_locale() {
  const Chosen* c = chosen.load(std::memory_order_acquire);
  return c ? c->current : "en";
}

std::optional<std::string> system_locale() {
  const Chosen* c = chosen.load(std::memory_order_acquire);
  return c ? c->system : std::nullopt;
}

void reset_for_tests() {
  // The old choice may still be read by another thread: it is kept, not freed.
  static auto* retired = new std::vector<const Chosen*>;
  retired->push_back(chosen.exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace app::utils::locale
