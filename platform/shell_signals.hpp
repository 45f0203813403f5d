#pragma once

#include <functional>
#include <memory>

namespace platform {

// The platform's quit request off macOS: SIGTERM (logout, shutdown, kill,
// service managers), SIGINT and SIGHUP. The runtime's signal set catches
// them; inside the signal handler only a byte is written into its pipe, and
// the rest runs on a runtime worker. A shell turns the first one into its
// exit events on the main thread, as it does with the application's quit
// event.
class QuitSignals {
 public:
  // Catches the signals from now on; one that arrives before arm() waits.
  QuitSignals();
  // Gives the signals back to their default action.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // The first quit signal, come already or still to come, runs on_quit once,
  // on a runtime worker; later ones are swallowed, so an exit under way is
  // never started again.
  void arm(std::function<void()> on_quit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
