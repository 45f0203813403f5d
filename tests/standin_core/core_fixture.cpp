/*
 * Prepares the files a core test needs and launches the core on them. SetUp writes the dashboard
 * tree and config.yaml into the fixture's temporary directory, and start() runs the core on that
 * directory and file and then waits for its controller and mixed ports. config_text builds the
 * YAML that both the fixture and the reload tests write, so every proxy in it points at a listener
 * the fixture owns.
 */
#include "tests/standin_core/core_fixture.hpp"

#include <fmt/format.h>

namespace standin_test {

void CoreFixture::SetUp() {
  dir_.write("ui/index.html", "<h1>dashboard</h1>");
  dir_.write("ui/assets/app.js", "console.log('dashboard');");
  dir_.write("ui/nested/index.html", "<p>nested</p>");
  dir_.write("config.yaml", config_text(mixed_port_));
}

void CoreFixture::start(const std::vector<std::string>& env) {
  core_ = std::make_unique<CoreProcess>(
      std::vector<std::string>{"-d", dir_.path().string(), "-f",
                               (dir_.path() / "config.yaml").string()},
      RunOptions{.env = env, .cwd = {}});
  // ASSERT in a helper returns only from start; the captured output in the message shows why the
  // core did not come up.
  ASSERT_TRUE(core_->wait_listening(api_port_)) << core_->output();
  ASSERT_TRUE(core_->wait_listening(mixed_port_)) << core_->output();
}

std::string CoreFixture::config_text(std::uint16_t mixed_port, const std::string& mode) const {
  // The doubled braces are fmt escapes for literal YAML flow-map braces; "HK 01_2" points at the
  // silent accepting_ listener, which takes connections, and dead points at closed_port_, which
  // refuses them.
  return fmt::format(R"(mixed-port: {mixed}
mode: {mode}
external-controller: 127.0.0.1:{api}
secret: {secret}
external-ui: ui
proxies:
  - {{name: "HK 01_2", type: ss, server: 127.0.0.1, port: {open}, cipher: aes-128-gcm, password: x}}
  - {{name: dead, type: trojan, server: 127.0.0.1, port: {closed}, password: x}}
proxy-groups:
  - {{name: PROXY-url-test, type: url-test, proxies: ["HK 01_2", dead], url: "http://127.0.0.1/", interval: 300}}
  - {{name: "My Group", type: select, proxies: [DIRECT, REJECT]}}
  - {{name: "节点 选择", type: select, proxies: [REJECT, "HK 01_2"]}}
  - {{name: PROXY, type: select, proxies: [PROXY-url-test, "HK 01_2", dead, DIRECT]}}
rules:
  - MATCH,PROXY
)",
                     fmt::arg("mixed", mixed_port), fmt::arg("mode", mode),
                     fmt::arg("api", api_port_), fmt::arg("secret", kSecret),
                     fmt::arg("open", accepting_.port()), fmt::arg("closed", closed_port_));
}

}  // namespace standin_test
