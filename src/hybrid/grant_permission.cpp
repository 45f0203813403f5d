/*
 * Builds and runs the osascript statement that hands the core program to root:admin with the
 * set-id bits. The path is made canonical and wrapped as one shell word, then escaped for an
 * AppleScript string literal. That statement goes to the osascript held in a shared cell, which
 * tests can repoint.
 */
#include "hybrid/grant_permission.hpp"

#include <utility>

#include "platform/command.hpp"
#include "platform/lock.hpp"
#include "platform/log.hpp"
#include "platform/shell.hpp"
#include "platform/utf8.hpp"

namespace app::hybrid {

namespace {

constexpr const char* kFeatTarget = "app::clash::feat";

platform::Cell<fs::path>& osascript_cell() {
  // Allocated once and never destroyed; the cell starts at the system osascript.
  static auto* cell = new platform::Cell<fs::path>("osascript", fs::path(kSystemOsascript));
  return *cell;
}

// Runs osascript with "-e" and the statement, waits for it to end and
// answers its standard error when it fails.
Result<> run_osascript(const std::string& statement) {
  auto program = osascript_cell().with(kFeatTarget, [](fs::path& p) { return p.string(); });
  if (!program) return fail(std::move(program.error()));
  auto ran = platform::command::run(*program, {"-e", statement});
  if (!ran) return fail(std::move(ran.error()));
  if (ran->succeeded()) return {};
  // Standard error that is not valid UTF-8 becomes an empty failure text.
  if (!platform::utf8::is_valid(ran->err)) return fail(std::string());
  return fail(std::move(ran->err));
}

}  // namespace

void set_osascript_for_tests(fs::path program) {
  (void)osascript_cell().with(kFeatTarget, [&](fs::path& p) { p = std::move(program); });
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string applescript_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string grant_permission_script(std::string_view path) {
  const auto quoted = shell_quote(path);
  return "chown root:admin " + quoted + "\nchmod +sx " + quoted;
}

std::string grant_permission_statement(std::string_view path) {
  // Shell quoting comes first and AppleScript escaping second, because AppleScript undoes its own
  // escapes before the shell reads the text.
  return "do shell script \"" + applescript_escape(grant_permission_script(path)) +
         "\" with administrator privileges";
}

Result<> grant_permission_in(const fs::path& exe_dir) {
  std::error_code ec;
  // canonical needs the file to exist and resolves links, so the grant lands on the real file.
  const auto target = fs::canonical(exe_dir / "core", ec);
  if (ec) return fail(ec.message());
  const auto path = target.string();
  platform::log::get(kFeatTarget)->info("grant_permission path: {}", path);
  return run_osascript(grant_permission_statement(path));
}

Result<> grant_permission() {
  auto dir = platform::executable_dir();
  if (!dir) return fail(std::move(dir.error()));
  return grant_permission_in(*dir);
}

}  // namespace app::hybrid
