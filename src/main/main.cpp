/*
 * Chooses the shell at build time: the Qt shell when it is available, otherwise a factory that
 * always fails, which makes app_main panic after the single-instance check.
 */
#include "main/app_main.hpp"

#ifdef VORABAY_HAVE_QT_SHELL
#include "platform/qt/qt_shell.hpp"
#endif

int main(int argc, char** argv) {
#ifdef VORABAY_HAVE_QT_SHELL
  return app::app_main([&](platform::ShellConfig config) {
    return platform::qt::make_shell(argc, argv, std::move(config));
  });
#else
  (void)argc;
  (void)argv;
  return app::app_main([](platform::ShellConfig) -> app::Result<std::unique_ptr<platform::Shell> > {
    return app::fail("this build has no window shell");
  });
#endif
}
