/*
 * Wraps platform::command::run: a start or read failure becomes Io with the system's text, and
 * success yields standard output only.
 */
#include "netrelay/command.hpp"

#include "platform/command.hpp"

namespace netrelay {

Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args) {
  auto ran = platform::command::run(program, args);
  if (!ran) return std::unexpected(NetrelayError::io(std::move(ran.error())));
  return std::move(ran->out);
}

}  // namespace netrelay
