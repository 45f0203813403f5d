/*
 * Holds the platform-neutral parts of the shell. These are the menu entry builders, the Shell
 * helpers that forward to emit and to tray items, and invoke routing to a plugin or the app
 * handler. Invokes also keep a per-thread record of the calling document. The file further covers
 * plugin start and stop, and Linux path lookups for data, cache, the executable and bundled
 * resources.
 */
#include "platform/shell.hpp"

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <system_error>
#include <utility>

#include "platform/nesting.hpp"

namespace platform {

namespace fs = std::filesystem;

MenuEntry MenuEntry::item(std::string id, std::string title, bool selected,
                          std::optional<std::string> accelerator) {
  MenuEntry e;
  e.kind = Kind::Item;
  e.id = std::move(id);
  e.title = std::move(title);
  e.selected = selected;
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry MenuEntry::separator() {
  MenuEntry e;
  e.kind = Kind::Separator;
  return e;
}

MenuEntry MenuEntry::submenu(std::string title, std::vector<MenuEntry> entries) {
  MenuEntry e;
  e.kind = Kind::Submenu;
  e.title = std::move(title);
  e.entries = std::move(entries);
  return e;
}

// Each payload goes out as its own event to every target, since the target is empty. The first
// failure is returned and later payloads are not sent.
Result<> Shell::emit_all_each(const std::string& event,
                              std::span<const std::string_view> payloads) {
  for (auto payload : payloads) {
    if (auto sent = emit_to({}, event, std::string(payload)); !sent) return sent;
  }
  return {};
}

// An unknown id gives false rather than an error; errors only come from the item itself.
Result<bool> Shell::tray_set_item_title(const std::string& id, std::string_view title) {
  auto item = tray_item(id);
  if (!item) return false;
  if (auto r = item->set_title(std::string(title)); !r) return Error(std::move(r.error()));
  return true;
}

Result<bool> Shell::tray_set_item_selected(const std::string& id, bool selected) {
  auto item = tray_item(id);
  if (!item) return false;
  if (auto r = item->set_selected(selected); !r) return Error(std::move(r.error()));
  return true;
}

void Shell::run_on_main(const std::function<void()>& work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // Window work from a worker: hand it to the event loop and wait for it.
  // The promise lives only in the posted work: if the loop drops it, the
  // broken promise lets this waiter go.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // work is captured by reference, which holds because this frame waits on the future before
  // returning.
  post([&work, done = std::move(done)] {
    work();
    done->set_value();
  });
  finished.wait();
}

std::string command_not_found(const std::string& command) {
  return "command " + command + " not found";
}

namespace {
// Each thread has its own current document, so invokes on different threads never see each
// other's.
thread_local Document current_document;
}  // namespace

const Document& invoking_document() {
  return current_document;
}

// The previous document is saved and restored by the destructor, so nested scopes on one thread
// unwind in order.
InvokingDocument::InvokingDocument(Document document)
    : previous_(std::exchange(current_document, std::move(document))) {}

InvokingDocument::~InvokingDocument() {
  current_document = std::move(previous_);
}

void route_invoke(const ShellHooks& hooks, const std::string& command, const nlohmann::json& args,
                  InvokeAnswer answer) {
  // Every handler copies, walks or writes back its arguments by recursion.
  if (auto shallow = nesting::check_value(args); !shallow) {
    answer(fail(command + ": " + shallow.error()));
    return;
  }
  // The text before the first dot names the plugin and the rest is its command, so "fs.read" goes
  // to plugin "fs" as "read". When no plugin matches, the full command falls through to on_invoke.
  if (const auto dot = command.find('.'); dot != std::string::npos) {
    const std::string_view prefix(command.data(), dot);
    for (const auto& plugin : hooks.plugins) {
      if (plugin && plugin->name() == prefix) {
        plugin->invoke(command.substr(dot + 1), args, std::move(answer));
        return;
      }
    }
  }
  if (!hooks.on_invoke) {
    answer(fail(command_not_found(command)));
    return;
  }
  hooks.on_invoke(command, args, std::move(answer));
}

// Plugins start in list order and stop in reverse order; null entries are skipped both ways.
void start_plugins(const ShellHooks& hooks, AppHandle app) {
  for (const auto& plugin : hooks.plugins) {
    if (plugin) plugin->start(app);
  }
}

void stop_plugins(const ShellHooks& hooks) {
  for (auto it = hooks.plugins.rbegin(); it != hooks.plugins.rend(); ++it) {
    if (*it) (*it)->stop();
  }
}

// Each part is kept inside resource_dir: ".." becomes "_up_" and a leading root becomes "_root_".
// So "../a/./b" maps to dir/_up_/a/b, and "/etc/x" maps to dir/_root_/etc/x.
fs::path resolve_resource(const fs::path& resource_dir, const fs::path& relative) {
  fs::path out = resource_dir;
  for (const auto& part : relative) {
    if (part == "..") {
      out /= "_up_";
    } else if (part == "/") {
      out /= "_root_";
    } else if (part == "." || part.empty()) {
      continue;
    } else {
      out /= part;
    }
  }
  return out;
}

namespace {

Result<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME is an error rather than a relative path.
  if (home == nullptr || *home == '\0') return fail("unknown path: no home directory");
  return fs::path(home);
}

Result<fs::path> xdg_base(const char* variable, const char* fallback) {
  // The variable is used only when it is absolute; otherwise the result is HOME plus the fallback,
  // for example $HOME/.cache.
  if (const char* v = std::getenv(variable); v != nullptr && *v == '/') return fs::path(v);
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback;
}

}  // namespace

Result<fs::path> xdg_data_dir(const std::string& identifier) {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / identifier;
}

Result<fs::path> xdg_cache_dir(const std::string& identifier) {
  auto base = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return *base / identifier;
}

Result<fs::path> executable_dir() {
  std::error_code ec;
  // Resolves the running binary through the procfs link, so this works only where /proc exists.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return fail("Could not evaluate executable dir");
  return exe.parent_path();
}

Result<fs::path> bundle_resource_dir() {
  auto dir = executable_dir();
  if (!dir) return dir;
  std::error_code ec;
  // Resources sits beside the executable's directory: /opt/app/bin/x gives /opt/app/Resources.
  // canonical fails when that directory does not exist.
  auto resources = fs::canonical(*dir / ".." / "Resources", ec);
  if (ec) return fail("unknown path: " + ec.message());
  return resources;
}

}  // namespace platform
