// hold_port PORT COMMAND [ARGS...]: listens on 127.0.0.1:PORT while COMMAND
// runs and ends with its status, so a test run can show that its tests pass
// while another program holds the application's port. A port that is taken
// already is held by someone else, which serves as well.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  unsigned port = 0;
  const std::string_view text = argc > 2 ? argv[1] : "";
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (argc < 3 || ec != std::errc{} || end != text.data() + text.size() || port == 0 ||
      port > 65535) {
    std::fputs("usage: hold_port PORT COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0) {
    std::fprintf(stderr, "hold_port: 127.0.0.1:%u is held by another program already: %s\n", port,
                 std::strerror(errno));
  } else {
    std::fprintf(stderr, "hold_port: holding 127.0.0.1:%u while the command runs\n", port);
  }
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("hold_port: fork");
    return 2;
  }
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    std::perror("hold_port: exec");
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
