/*
 * Holds the fixed names that cross the bridge. The native names are registered in array order
 * during set-up, and the page method names are sent as the "name" of calls into the page. Each
 * native name starts with "native::" and each page method name with "app::", so the two sets
 * cannot clash. A name changed here must change on the page too, or a call gets "Method not found"
 * or no answer.
 */
#pragma once

#include <array>
#include <string_view>

// The names that cross the bridge.
namespace app::core::hybrid::names {

// Native names, in the order set-up registers them: the seven events, then
// the thirty methods.
inline constexpr std::string_view kAppCreated = "native::event::app::created";
// Each event name has its own constant because native code emits it, and kNativeNames refers to
// these same constants, so an event name is written in one place.
inline constexpr std::string_view kModeChanged = "native::event::clash::modeChanged";
inline constexpr std::string_view kServerChanged = "native::event::server::changed";
inline constexpr std::string_view kActiveServerChanged = "native::event::server::activeChanged";
inline constexpr std::string_view kStartedChanged = "native::event::clash::startedChanged";
inline constexpr std::string_view kEnableTunChanged = "native::event::clash::enableTunChanged";
inline constexpr std::string_view kNodeDelayChanged = "native::event::core::nodeDelayChanged";

// The size 37 is fixed by hand. A longer list fails to compile, but a shorter one compiles and
// pads the end with default-constructed views, so the number must follow every added or removed
// name.
inline constexpr std::array<std::string_view, 37> kNativeNames = {
    kAppCreated,
    kModeChanged,
    kServerChanged,
    kActiveServerChanged,
    kStartedChanged,
    kEnableTunChanged,
    kNodeDelayChanged,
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

// Page methods that native code calls.
inline constexpr std::string_view kIsClashStarted = "app::clash::state::isClashStarted";
// page_calls.cpp sends kStartRunning, kSetMode, kActiveServer, kSetEnableTun and kDelayTestAll
// through call_js_method without waiting for a reply.
inline constexpr std::string_view kGetMode = "app::clash::feat::getMode";
inline constexpr std::string_view kGetServers = "app::server::getServers";
inline constexpr std::string_view kGetActiveServer = "app::server::getActiveServer";
inline constexpr std::string_view kGetEnableTun = "app::clash::getEnableTun";
inline constexpr std::string_view kGetNodeDelay = "app::core::getNodeDelay";
inline constexpr std::string_view kStartRunning = "app::event::clash::startRunning";
inline constexpr std::string_view kSetMode = "app::clash::feat::setMode";
inline constexpr std::string_view kActiveServer = "app::server::activeServer";
inline constexpr std::string_view kSetEnableTun = "app::clash::setEnableTun";
inline constexpr std::string_view kDelayTestAll = "app::core::delayTestAll";
inline constexpr std::string_view kStartClash = "app::clash::state::startClash";
inline constexpr std::string_view kStopClash = "app::clash::state::stopClash";

}  // namespace app::core::hybrid::names
