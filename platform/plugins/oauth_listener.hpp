#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/lock.hpp"
#include "platform/shell.hpp"

namespace platform::plugins {

// The event that carries each redirect to the page: {"port", "url"}.
inline constexpr const char* kOAuthRedirectEvent = "oauth://redirect";

// Local listeners for the browser's OAuth redirect, for the page's sign-in.
// Commands:
//   "oauth.start"  {port?: 0..65535}  -> the port listened on (0 or none: the system picks)
//   "oauth.cancel" {port: 1..65535}   -> null, once the port is closed
// Each listener binds 127.0.0.1 only, answers every request with a short page
// that tells the user to close the window, and emits the request's full URL.
class OAuthListener : public ShellPlugin {
 public:
  OAuthListener();
  ~OAuthListener() override;

  std::string name() const override { return "oauth"; }
  void start(AppHandle app) override;
  void invoke(const std::string& verb, const nlohmann::json& args, InvokeAnswer answer) override;
  void stop() override;

  struct Listener;
  // Where requests are emitted; cleared at stop, so a late request emits nothing.
  using Sink = Cell<AppHandle>;

 private:
  Result<uint16_t> listen(const nlohmann::json& args);
  void cancel(const nlohmann::json& args, InvokeAnswer answer);

  std::shared_ptr<Sink> sink_;
  Cell<std::map<uint16_t, std::shared_ptr<Listener>>> listeners_;
};

}  // namespace platform::plugins
