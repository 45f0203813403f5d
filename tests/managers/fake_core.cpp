// Stands in for the core where the stand-in core is not built: logs one line
// in the core's layout and runs until it is killed.
#include <unistd.h>

#include <cstdio>

int main() {
  std::printf(
      "time=\"2024-03-03T09:05:17+08:00\" level=info msg=\"Start initial configuration in "
      "progress\"\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
