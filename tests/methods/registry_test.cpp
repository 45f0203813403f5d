/*
 * Checks that the bridge registry holds exactly the native method names the page calls, in
 * registration order, and that every entry has a callable body.
 */
#include "hybrid/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// The page relies on every one of these names; set-up registers them in
// this order, the seven events first.
TEST(BridgeRegistry, RegistersEveryNativeNameInOrder) {
  // The whole sequence is compared, so any added, removed or reordered registration must be
  // mirrored in this list.
  const std::vector<std::string_view> expected = {
      "native::event::app::created",
      "native::event::clash::modeChanged",
      "native::event::server::changed",
      "native::event::server::activeChanged",
      "native::event::clash::startedChanged",
      "native::event::clash::enableTunChanged",
      "native::event::core::nodeDelayChanged",
      "native::path::dirs",
      "native::utils::log::info",
      "native::utils::log::warn",
      "native::utils::log::error",
      "native::utils::string::string2bytes",
      "native::utils::string::bytes2String",
      "native::secure::encryptBytes",
      "native::secure::decryptBytes",
      "native::secure::encryptGuestLoginBody",
      "native::clash::config::isRuleValid",
      "native::clash::config::isConfigValid",
      "native::clash::config::updateConfig",
      "native::clash::core::start",
      "native::clash::core::stop",
      "native::clash::core::restartCoreIfRunning",
      "native::clash::feat::changeProxy",
      "native::clash::feat::grantPermission",
      "native::clash::feat::getRunningConfig",
      "native::core::http::download",
      "native::core::http::uploadOSS",
      "native::core::http::uploadServer",
      "native::clash::feat::openDashboard",
      "native::core::log::zipLogs",
      "native::core::net::delayTest",
      "native::core::system::currentTimeMillis",
      "native::util::app::cleanAndExit",
      "native::app::info::bundleIdentifier",
      "native::device::hardwareUUID",
      "native::device::osVersion",
      "native::device::osUsername",
  };
  std::vector<std::string_view> registered;
  // Collecting the names in iteration order is what lets the order be checked. An empty method
  // fails with its name in the message.
  for (const auto& [name, method] : app::hybrid::bridge_registry()) {
    registered.push_back(name);
    EXPECT_TRUE(static_cast<bool>(method)) << name << " has no body";
  }
  EXPECT_EQ(registered, expected);
}

}  // namespace
