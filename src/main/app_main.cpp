/*
 * Starts the application. app_main names the thread and stops early when another instance answers
 * on the singleton port; otherwise it builds the shell from shell_config and runs it with
 * shell_hooks. The setup hook runs setup_steps in order, and later steps read global state stored
 * by earlier ones (the handle, Path, logging), so the order matters. on_run_event handles exit and
 * the main window's close and focus events; clean_and_exit is the normal end of the process.
 */
#include "main/app_main.hpp"

#include <cstdio>
#include <source_location>

#include "clash/core/core_manager.hpp"
#include "clash/core_extra/core_extra_manager.hpp"
#include "clash/resource/resource.hpp"
#include "clash/traffic/traffic.hpp"
#include "core/handle.hpp"
#include "core/hybrid/invoke.hpp"
#include "core/hybrid/page_calls.hpp"
#include "core/log.hpp"
#include "core/server.hpp"
#include "core/sysopt.hpp"
#include "core/tray/sync.hpp"
#include "core/window.hpp"
#include "enhance/setting.hpp"
#include "hybrid/registry.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/plugins/oauth_listener.hpp"
#include "platform/plugins/sql_access.hpp"
#include "platform/runtime.hpp"
#include "platform/ui_language.hpp"
#include "utils/app.hpp"
#include "utils/locale.hpp"
#include "utils/log_panics.hpp"
#include "utils/path.hpp"

namespace app {

namespace {

// Registered while the main window has focus and unregistered when it loses focus, so the shortcut
// only acts while that window is in front.
constexpr const char* kQuitShortcut = "CmdOrControl+Q";

// A start-up step that cannot go on: through the panic log once it is
// installed, on standard error before; the process ends non-zero. The place
// logged is the step's own, not this helper's.
[[noreturn]] void stop(const std::string& text,
                       std::source_location where = std::source_location::current()) {
  // platform::panic does not return; the caller's location is passed through so the log points at
  // the failing step.
  platform::panic(text, where);
}

}  // namespace

platform::ShellConfig shell_config() {
  platform::ShellConfig c;
  c.product_name = "Vorabay";
  c.version = VORABAY_VERSION;
  c.identifier = VORABAY_BUNDLE_ID;
  c.window.label = "main";
  c.window.url = "index.html";
  c.window.title = "Vorabay";
  c.window.width = 375;
  c.window.height = 778;
  c.window.resizable = false;
  c.window.visible = false;
  c.tray_icon = "icons/icon.png";
  return c;
}

std::vector<SetupStep> setup_steps() {
  using platform::AppHandle;
  return {
      {"handle", [](AppHandle h) { Handle::store(h); }},
      {"directories",
       [](AppHandle h) {
         // The logging, resource and later steps read Path::global, so this step must run before
         // them.
         auto path = Path::resolve(*h);
         if (!path) stop(path.error());
         if (auto r = path->create_dirs(); !r) stop(r.error());
         Path::store(std::move(*path));
       }},
      {"logging",
       [](AppHandle) {
         // A failure here still reaches standard error only, because the panic hook is installed
         // in a later step.
         if (auto r = core::log::init_logging(Path::global().log_dir); !r) stop(r.error());
       }},
      {"version",
       [](AppHandle h) {
         platform::log::get("app::core::log")->info("AppVersion: {}", h->config().version);
       }},
      {"log clean-up",
       [](AppHandle) { platform::Runtime::global().spawn(core::log::clean_old_logs()); }},
      {"panic hook", [](AppHandle) { platform::set_panic_hook(utils::log_panics::panic_hook); }},
      {"singleton server",
       [](AppHandle h) {
         platform::Runtime::global().spawn(
             core::server::run_singleton_server(h, core::server::kSingletonPort));
       }},
      {"main window",
       [](AppHandle h) {
         // A lock wait that runs out is logged by the cell; the window stays hidden then.
         auto silent =
             Setting::global().with("app", [](Setting& s) { return s.enable_silent_start; });
         // silent is empty when the setting lock cannot be taken, and then the window stays
         // hidden; the window is shown only when the setting reads false.
         if (silent && !*silent) core::window::show_main_window(h, true);
       }},
      {"core resources",
       [](AppHandle) {
         // Runs before both core manager steps; a failed copy stops start-up.
         if (auto r = clash::resource::copy_core_resources(Path::global()); !r) stop(r.error());
       }},
      {"main core manager", [](AppHandle) { clash::core::CoreManager::init(); }},
      {"extra core manager", [](AppHandle) { clash::core_extra::CoreExtraManager::init(); }},
      {"extra core start",
       [](AppHandle) {
         platform::Runtime::global().spawn(clash::core_extra::CoreExtraManager::start());
       }},
      {"traffic subscription",
       [](AppHandle) {
         // This listener step and the later ones come after CoreManager::init, which creates the
         // manager that global() returns.
         clash::core::CoreManager::global().add_running_listener(
             clash::traffic::on_core_running_changed);
       }},
      {"system proxy",
       [](AppHandle) {
         // A proxy failure is only logged, and start-up goes on.
         if (auto r = core::sysopt::update_system_proxy(); !r) {
           platform::log::get(core::sysopt::kTarget)->error("{}", r.error());
         }
       }},
      {"system proxy guard", [](AppHandle) { core::sysopt::enable_guard(); }},
      {"system proxy listener",
       [](AppHandle) {
         clash::core::CoreManager::global().add_running_listener(
             core::sysopt::on_core_running_changed);
       }},
      {"bridge registry", [](AppHandle) { hybrid::register_bridge_names(); }},
      {"start-running notice",
       [](AppHandle) {
         clash::core::CoreManager::global().add_running_listener(
             core::hybrid::notify_app_start_running);
       }},
  };
}

void app_setup(platform::AppHandle handle) {
  // Steps run in vector order; a step that calls stop ends the process, so later steps never run.
  for (const auto& step : setup_steps()) step.run(handle);
}

void on_run_event(platform::AppHandle handle, platform::RunEvent& event) {
  using Kind = platform::RunEvent::Kind;
  using WindowKind = platform::RunEvent::WindowKind;
  // clean_and_exit ends the process, so nothing below runs for Exit.
  if (event.kind == Kind::Exit) utils::app::clean_and_exit();
  // Only the main window's events are handled here; other windows and other event kinds are
  // ignored.
  if (event.kind != Kind::Window || event.window_label != "main") return;

  auto log = platform::log::get("app");
  switch (event.window_kind) {
    case WindowKind::CloseRequested:
      // Closing is cancelled, the position is saved, and the application is hidden instead; each
      // failure is only logged.
      event.prevent_close = true;
      if (auto r = enhance::setting::save_window_position(handle); !r) log->error("{}", r.error());
      if (handle->get_window("main")) {
        if (auto r = handle->hide_application(); !r) log->error("{}", r.error());
      }
      break;
    case WindowKind::Focused: {
      auto registered = handle->shortcut_is_registered(kQuitShortcut);
      // An error from the query counts as not registered, so registration is tried anyway.
      if (!registered.value_or(false)) {
        auto r = handle->shortcut_register(kQuitShortcut, [] { utils::app::clean_and_exit(); });
        if (!r) log->error("{}", r.error());
      }
      break;
    }
    case WindowKind::Unfocused:
      if (auto r = handle->shortcut_unregister(kQuitShortcut); !r) log->error("{}", r.error());
      break;
    case WindowKind::Other:
      break;
  }
}

platform::ShellHooks shell_hooks() {
  platform::ShellHooks hooks;
  hooks.setup = app_setup;
  hooks.plugins = {std::make_shared<platform::plugins::OAuthListener>(),
                   std::make_shared<platform::plugins::SqlAccess>()};
  hooks.on_tray = core::tray::on_tray_event;
  hooks.on_run_event = on_run_event;
  hooks.on_invoke = core::hybrid::handle_bridge_invoke;
  return hooks;
}

int app_main(const ShellFactory& make_shell) {
  platform::set_thread_name("main");
  platform::install_terminate_handler();

  // The tray's language, once, before anything else of the start.
  utils::locale::choose_locale(platform::ui_language());

  // When the port is taken, check_singleton decides: a failed result prints "app exists" and
  // returns 0, while a success lets start-up continue.
  if (!core::server::port_is_free(core::server::kSingletonPort)) {
    auto probe = platform::Runtime::global().block_on(
        core::server::check_singleton(core::server::kSingletonPort));
    if (!probe) {
      std::fputs("app exists\n", stdout);
      std::fflush(stdout);
      return 0;
    }
  }

  auto shell = make_shell(shell_config());
  // A shell that cannot be built ends the process through platform::panic.
  if (!shell) platform::panic("error while running application: " + shell.error());
  return (*shell)->run(shell_hooks());
}

}  // namespace app
