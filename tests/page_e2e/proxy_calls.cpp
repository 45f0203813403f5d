#include "proxy_calls.hpp"

namespace e2e {

bool first_application_done(const test::FakeCommands& fakes) {
  return fakes.bypass(kService).has_value();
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
    if (call.front() == "route") out.emplace_back();
    if (!out.empty()) out.back().push_back(call);
  }
  return out;
}

std::size_t setter_count(const std::vector<test::Call>& calls) {
  std::size_t n = 0;
  for (const auto& call : calls) {
    if (call.size() > 1 && call[0] == "networksetup" && call[1].starts_with("-set")) ++n;
  }
  return n;
}

std::string show(const std::vector<test::Call>& calls) {
  std::string out;
  for (const auto& call : calls) {
    for (std::size_t i = 0; i < call.size(); ++i) out += (i ? " [" : "[") + call[i] + "]";
    out += "\n";
  }
  return out;
}

}  // namespace e2e
