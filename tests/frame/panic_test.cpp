// What the panic log holds beside its first line: frames that can be
// resolved afterwards, and the place of the set-up step that stopped.
#include "platform/panic.hpp"

#include <gtest/gtest.h>

#include <boost/stacktrace.hpp>
#include <cctype>
#include <fstream>
#include <string>
#include <thread>

#include "main/app_main.hpp"
#include "platform/headless/headless_shell.hpp"
#include "utils/log_panics.hpp"
#include "utils/path.hpp"

namespace {

namespace fs = std::filesystem;

// noinline keeps trace_here as its own frame, so frame 0 of the returned trace is this function.
[[gnu::noinline]] boost::stacktrace::stacktrace trace_here() {
  return boost::stacktrace::stacktrace();
}

TEST(PanicFrames, TheProgramsOwnFramesNameTheirModuleOffsetSymbolAndPlace) {
  const auto trace = trace_here();
  // At least two frames are needed so that trace[1], the test body, exists for the second
  // frame_line call.
  ASSERT_GE(trace.size(), 2u);
  // Frame 0 is trace_here itself.
  const auto line = app::utils::log_panics::frame_line(0, trace[0]);
  const auto self = fs::canonical("/proc/self/exe").string();
  // The index is padded to two columns: 0 is written " 0# " and 12 is written "12# ". It is
  // followed by the module's canonical path and a hex offset into it.
  EXPECT_TRUE(line.starts_with(" 0# " + self + "+0x")) << line;
  EXPECT_NE(line.find(" in "), std::string::npos) << line;
  EXPECT_NE(line.find("trace_here"), std::string::npos) << line;
  // The place of the return address: this file, or a header inlined here in
  // an optimised build.
  const auto at = line.find(" at ");
  ASSERT_NE(at, std::string::npos) << line;
  // The place ends in "file:line", so the last colon must come after " at " and be followed by a
  // digit.
  const auto colon = line.rfind(':');
  EXPECT_TRUE(colon > at && colon + 1 < line.size() &&
              std::isdigit(static_cast<unsigned char>(line[colon + 1])))
      << line;
  EXPECT_TRUE(app::utils::log_panics::frame_line(12, trace[1]).starts_with("12# ")) << line;
}

// The kernel's name of one thread of this process.
std::string kernel_name(pid_t tid) {
  // Each thread's kernel name is in its own task directory; getline drops the trailing newline.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(ThreadNames, TheFirstThreadKeepsTheProgramsNameOthersTakeTheirOwn) {
  const auto program = fs::canonical("/proc/self/exe").filename().string().substr(0, 15);
  // On Linux the first thread's tid equals the process id, which is what lets
  // kernel_name(getpid()) read the process's name.
  ASSERT_EQ(::gettid(), ::getpid()) << "the test body runs on the process's first thread";
  ASSERT_EQ(kernel_name(::getpid()), program);

  platform::set_thread_name("main");
  EXPECT_EQ(platform::thread_name(), "main");
  EXPECT_EQ(kernel_name(::getpid()), program) << "ps, pgrep and killall see the program";

  std::optional<std::string> seen;
  std::string kernel;
  std::thread([&] {
    platform::set_thread_name("a-worker-of-a-long-name");
    seen = platform::thread_name();
    kernel = kernel_name(::gettid());
  }).join();
  EXPECT_EQ(seen, "a-worker-of-a-long-name");
  // platform::thread_name keeps the full name, while the kernel keeps only the first 15 bytes.
  EXPECT_EQ(kernel, "a-worker-of-a-l") << "the kernel keeps 15 bytes";
  EXPECT_EQ(kernel_name(::getpid()), program);
}

// The line of src/main/app_main.cpp that holds `text`.
unsigned source_line_of(const std::string& text) {
  // This reads the source tree at run time and returns the 1-based number of the first line
  // holding the text, or 0 when none does or the file cannot be opened.
  std::ifstream in(fs::path(VORABAY_SOURCE_DIR) / "src" / "main" / "app_main.cpp");
  unsigned n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.find(text) != std::string::npos) return n;
  }
  return 0;
}

TEST(PanicFrames, AStoppedSetUpStepIsNamedByItsOwnPlace) {
  // The step's call site must be the place named in the panic message, not a line inside stop().
  const unsigned step_line = source_line_of("copy_core_resources(Path::global()); !r) stop(");
  ASSERT_GT(step_line, 0u);
  EXPECT_DEATH(
      {
        const auto root = fs::temp_directory_path() / ("panic-test-" + std::to_string(::getpid()));
        app::Path p;
        p.assets_dir = root / "no-assets";
        p.clash_dir = root / "clash";
        p.clash_extra_dir = root / "clashExtra";
        app::Path::store(std::move(p));
        for (const auto& step : app::setup_steps()) {
          // Only the "core resources" step runs, so no other step's set-up is needed in the child.
          if (step.name == "core resources") step.run(platform::AppHandle());
        }
      },
      "panicked at 'Clash resource not exist: .*no-assets/clash', .*app_main\\.cpp:" +
          std::to_string(step_line) + "\n");
}

}  // namespace
