#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the system passes to the outside proxy core program and relies on of
// it, in one place. The program reads the clash configuration format and
// offers the clash REST controller; everything not named here is its own.
namespace app::clash::core_program {

// The executable beside the application's own.
inline constexpr std::string_view kProgram = "core";

// Command line: "-d" <working directory> "-f" <configuration file>; a test
// run puts "-t" first and ends by itself, exit code 0 meaning a valid file.
inline constexpr std::string_view kTestFlag = "-t";
inline constexpr std::string_view kDirFlag = "-d";
inline constexpr std::string_view kFileFlag = "-f";

// "-d" dir "-f" file: the arguments of a running core.
std::vector<std::string> run_args(const std::string& dir, const std::string& file);
// "-t" "-d" dir "-f" file: the arguments of a test run.
std::vector<std::string> test_args(const std::string& dir, const std::string& file);

// Resources read from the working directory.
inline constexpr std::string_view kCountryDb = "Country.mmdb";
inline constexpr std::string_view kUiDir = "ui";

// REST controller, every request with "Authorization: Bearer <secret>".
inline constexpr std::string_view kConfigsPath = "/configs";   // GET, PUT {"path"}
inline constexpr std::string_view kProxiesPath = "/proxies/";  // + name: PUT {"name"}
inline constexpr std::string_view kDelaySuffix = "/delay";     // + "?timeout=&url=" → {"delay"}
inline constexpr std::string_view kTimeoutQuery = "timeout";
inline constexpr std::string_view kUrlQuery = "url";
inline constexpr std::string_view kUiPath = "/ui/";  // the "external-ui" files

// Traffic WebSocket: one text message {"up","down"} (bytes per second) per sample.
inline constexpr std::string_view kTrafficPath = "/traffic";
inline constexpr std::string_view kTokenQuery = "token";  // the secret

// Log lines on standard output: time="<25-character time stamp>" level=... msg="...".
inline constexpr std::string_view kTimePrefix = "time=";

}  // namespace app::clash::core_program
