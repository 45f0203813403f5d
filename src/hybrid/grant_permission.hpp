#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

// Gives the core program to root:admin with the set-id bits, so that it runs
// with root's rights as TUN mode needs. The system asks for the password.
namespace app::hybrid {

namespace fs = std::filesystem;

// The system's osascript, run by its absolute path: one found through PATH
// could be anybody's program, and it gets the administrator's password.
inline constexpr const char* kSystemOsascript = "/usr/bin/osascript";

// Test-only: the osascript that the grant runs from now on (the fake of the
// tests). The application never calls it and reads no setting for it.
void set_osascript_for_tests(fs::path program);

// The text as one single-quoted shell word: nothing inside is read as syntax.
std::string shell_quote(std::string_view text);
// The text inside an AppleScript string literal: backslashes and double quotes escaped.
std::string applescript_escape(std::string_view text);

// The two commands, one a line, on the file at `path`.
std::string grant_permission_script(std::string_view path);
// do shell script "<script>" with administrator privileges
std::string grant_permission_statement(std::string_view path);

// The grant for the file "core" in `exe_dir`, made canonical first; logs the
// path, runs osascript and waits for it. Fails with the file system's text,
// the start error of osascript, or its standard error when it ends other than
// with 0 (a cancelled password dialog).
Result<> grant_permission_in(const fs::path& exe_dir);

// grant_permission_in for the directory of the application's executable.
Result<> grant_permission();

}  // namespace app::hybrid
