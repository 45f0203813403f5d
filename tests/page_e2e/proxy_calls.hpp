#pragma once

// The system-proxy applications in the fake commands' call log: each one
// looks up the service (`route`, then the service order) and then sets the
// three proxy kinds and the bypass domains.

#include <chrono>
#include <string>
#include <vector>

#include "app_session.hpp"
#include "fake_commands.hpp"

namespace e2e {

class AppSession;

inline constexpr const char* kService = "Wi-Fi";
// The kinds in the order they are applied.
inline const std::vector<std::string> kProxyWords = {"socksfirewallproxy", "webproxy",
                                                     "securewebproxy"};

// The three kinds of the service are each `wanted`, as the fake
// `networksetup` keeps them.
bool all_kinds_are(const test::FakeCommands& fakes, const test::FakeCommands::Proxy& wanted);

// Set-up's first application, which switches the kinds off, is complete:
// the bypass domains, set last, are in place.
bool first_application_done(const test::FakeCommands& fakes);

// Set-up has run (its first application is done) within `limit` and the
// application still runs; a fatal test failure otherwise.
void expect_set_up(AppSession& app, const test::FakeCommands& fakes,
                   std::chrono::seconds limit = std::chrono::seconds(90));

// expect_set_up, then the page's toggle has connected: the main core runs.
void expect_connected(AppSession& app, const test::FakeCommands& fakes);

// The calls of one complete application.
std::vector<test::Call> application(bool enable, int port, const std::vector<std::string>& bypass);

// The log cut at every `route` call; calls before the first one (the tail of
// an application that was under way when the log was cleared) are dropped.
std::vector<std::vector<test::Call>> applications(const std::vector<test::Call>& calls);

// The setter calls among `calls` ("-set..." of networksetup, the bypass too).
std::size_t setter_count(const std::vector<test::Call>& calls);

// The log holds the application `off` (exactly six setters and the bypass
// call); applications before it were guard ticks that came first, and none
// after it switches a kind on.
void expect_switched_off_by(const std::vector<test::Call>& calls,
                            const std::vector<test::Call>& off);

// Readable form for failure messages.
std::string show(const std::vector<test::Call>& calls);

}  // namespace e2e
