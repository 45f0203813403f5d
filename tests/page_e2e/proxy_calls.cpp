/*
 * Helpers for the end-to-end tests that read the fake command log and proxy state. `application`
 * builds the exact calls one proxy application should make. `applications` cuts a recorded log
 * into applications at each `route` call. `setter_count` and `show` count and print those groups.
 * `expect_switched_off_by` chains these to find the switching-off application in a log and check
 * that nothing after it switched a kind on again.
 */
#include "proxy_calls.hpp"

#include <gtest/gtest.h>

#include "app_session.hpp"

namespace e2e {

bool all_kinds_are(const test::FakeCommands& fakes, const test::FakeCommands::Proxy& wanted) {
  for (const auto& word : kProxyWords) {
    if (fakes.proxy(kService, word) != wanted) return false;
  }
  return true;
}

bool first_application_done(const test::FakeCommands& fakes) {
  return fakes.bypass(kService).has_value();
}

void expect_set_up(AppSession& app, const test::FakeCommands& fakes, std::chrono::seconds limit) {
  ASSERT_TRUE(app.started()) << "could not start the program";
  // Waiting on either outcome means a program that exits early ends the wait at once instead of
  // using up the whole limit; the next assertion tells the two outcomes apart.
  ASSERT_TRUE(eventually([&] { return !app.running() || first_application_done(fakes); }, limit))
      << app.output();
  ASSERT_TRUE(app.running()) << app.output();
}

void expect_connected(AppSession& app, const test::FakeCommands& fakes) {
  ASSERT_NO_FATAL_FAILURE(expect_set_up(app, fakes));
  const auto connect = app.run_check("connect");
  ASSERT_EQ(connect.value("started", false), true) << connect.dump() << "\n" << app.output();
}

std::vector<test::Call> application(bool enable, int port, const std::vector<std::string>& bypass) {
  std::vector<test::Call> out = {{"route", "-n", "get", "default"},
                                 {"networksetup", "-listnetworkserviceorder"}};
  for (const auto& word : kProxyWords) {
    out.push_back({"networksetup", "-set" + word, kService, "127.0.0.1", std::to_string(port)});
    out.push_back({"networksetup", "-set" + word + "state", kService, enable ? "on" : "off"});
  }
  test::Call domains = {"networksetup", "-setproxybypassdomains", kService};
  domains.insert(domains.end(), bypass.begin(), bypass.end());
  out.push_back(std::move(domains));
  return out;
}

std::vector<std::vector<test::Call>> applications(const std::vector<test::Call>& calls) {
  std::vector<std::vector<test::Call>> out;
  for (const auto& call : calls) {
    // Calls before the first `route` find `out` empty and are dropped by the check below.
    if (call.front() == "route") out.emplace_back();
    if (!out.empty()) out.back().push_back(call);
  }
  return out;
}

std::size_t setter_count(const std::vector<test::Call>& calls) {
  std::size_t n = 0;
  for (const auto& call : calls) {
    // For application(false, port, {""}) this counts 3 address setters, 3 state setters and the
    // bypass call, which makes 7; the two lookup calls are not counted.
    if (call.size() > 1 && call[0] == "networksetup" && call[1].starts_with("-set")) ++n;
  }
  return n;
}

std::string show(const std::vector<test::Call>& calls) {
  std::string out;
  for (const auto& call : calls) {
    // Each word is bracketed so that empty words stay visible; {"a", "", "b"} prints as "[a] []
    // [b]".
    for (std::size_t i = 0; i < call.size(); ++i) out += (i ? " [" : "[") + call[i] + "]";
    out += "\n";
  }
  return out;
}

void expect_switched_off_by(const std::vector<test::Call>& calls,
                            const std::vector<test::Call>& off) {
  const auto found = applications(calls);
  std::size_t first = 0;
  while (first < found.size() && found[first] != off) ++first;
  ASSERT_LT(first, found.size()) << "no application of\n" << show(off) << "in\n" << show(calls);
  // Exactly six setters and the bypass call switch the kinds off.
  EXPECT_EQ(setter_count(found[first]), 7u);
  // Nothing switched them on again.
  for (std::size_t i = first; i < found.size(); ++i) {
    for (const auto& call : found[i]) {
      // Only the last word is checked, because the state setters end in "on" or "off" while the
      // address setters end in a port number.
      EXPECT_NE(call.back(), "on") << show(found[i]);
    }
  }
}

}  // namespace e2e
