#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clash/config/mode.hpp"
#include "core/hybrid/bridge_state.hpp"
#include "hybrid/servers.hpp"
#include "platform/lock.hpp"

namespace app::core::hybrid {

// A list of shared listeners; they are appended, never removed. A
// notification copies the list under its lock and calls the copies after
// releasing it, so a listener may call into the page or notify another list.
template <class T>
class ListenerList {
 public:
  using Listener = std::function<void(const T&)>;

  explicit ListenerList(std::string name) : listeners_(std::move(name)) {}

  Result<> add(Listener listener) {
    auto shared = std::make_shared<const Listener>(std::move(listener));
    return listeners_.with(kTarget, [&](auto& list) { list.push_back(std::move(shared)); });
  }

  void notify(const T& value) {
    auto copy = listeners_.with(kTarget, [](auto& list) { return list; });
    if (!copy) return;
    for (const auto& listener : *copy) (*listener)(value);
  }

  // Tests only.
  void clear_for_tests() {
    (void)listeners_.with(kTarget, [](auto& list) { list.clear(); });
  }

 private:
  platform::Cell<std::vector<std::shared_ptr<const Listener>>> listeners_;
};

// The page's state as its events report it, to the tray's listeners.
struct HybridEvents {
  ListenerList<clash::config::Mode> mode{"HybridEvents mode"};
  ListenerList<app::hybrid::Servers> servers{"HybridEvents servers"};
  ListenerList<std::optional<app::hybrid::ActiveServer>> active{"HybridEvents active"};
  ListenerList<bool> started{"HybridEvents started"};
  ListenerList<bool> enable_tun{"HybridEvents enableTun"};
  ListenerList<app::hybrid::DelayTestResultParams> node_delay{"HybridEvents nodeDelay"};

  static HybridEvents& global();

  // Tests only: every list empty again.
  static void reset_for_tests();
};

}  // namespace app::core::hybrid
