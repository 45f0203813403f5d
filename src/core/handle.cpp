/*
 * Keeps the application handle behind one atomic pointer that is set once, never freed, and read
 * by reference.
 */
#include "core/handle.hpp"

#include <atomic>

#include "platform/panic.hpp"

namespace app::core::handle {

namespace {
std::atomic<const Handle*> stored{nullptr};
}

void Handle::store(platform::AppHandle handle) {
  const Handle* expected = nullptr;
  auto* value = new Handle{handle};
  // Compare-exchange from null lets only the first store win; a later one deletes its copy before
  // panicking.
  if (!stored.compare_exchange_strong(expected, value)) {
    delete value;
    platform::panic("the application handle is already stored");
  }
}

const Handle& Handle::global() {
  const auto* h = stored.load();
  if (h == nullptr) platform::panic("the application handle is read before it is stored");
  return *h;
}

}  // namespace app::core::handle
