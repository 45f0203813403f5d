// libFuzzer entry: a page command's argument text as the bridge reads it,
// then as the SQL and OAuth plug-ins read their arguments from it. Every
// input is refused with an error that names the command, or gives arguments
// the plug-in works with: a database name inside the data directory in its
// normal form, a statement without NUL, values as an array, a port in range.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/invoke_text.hpp"
#include "platform/plugins/oauth_args.hpp"
#include "platform/plugins/sql_args.hpp"
#include "require.hpp"

namespace {

namespace plugins = platform::plugins;

template <class T>
bool refused_by(const platform::Result<T>& r, const std::string& command) {
  return !r && r.error().starts_with(command + ": ") && r.error().size() > command.size() + 2;
}

void require_database(const std::string& command, const std::string& db) {
  require(!db.empty() && db.find('\0') == std::string::npos);
  const std::filesystem::path path(db);
  require(!path.has_root_path());
  for (const auto& part : path) require(part != ".." && part != "." && !part.empty());
  // Read again, the name stays what it is.
  auto again = plugins::read_sql_db(command, nlohmann::json{{"db", db}});
  require(again && *again == db);
}

void sql(const std::string& command, const nlohmann::json& args) {
  auto db = plugins::read_sql_db(command, args);
  if (db) {
    require_database(command, *db);
  } else {
    require(refused_by(db, command));
  }

  auto run = plugins::read_sql_run_args(command, args);
  if (!run) {
    require(refused_by(run, command));
    return;
  }
  require(db && run->db == *db);
  require(run->sql.find('\0') == std::string::npos);
  require(run->values.is_array());
}

void sql_close(const nlohmann::json& args) {
  auto named = plugins::read_sql_close_args(args);
  if (!named) {
    require(refused_by(named, "sql.close"));
    return;
  }
  if (*named) require_database("sql.close", **named);
}

void oauth(const std::string& command, const nlohmann::json& args, bool required) {
  auto port = plugins::read_oauth_port(command, args, required);
  if (!port) {
    require(refused_by(port, command));
    return;
  }
  if (required) require(*port >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = platform::read_invoke_args("sql.execute", text);
  if (!args) {
    require(!args.error().empty());
    return 0;
  }
  sql("sql.load", *args);
  sql("sql.execute", *args);
  sql("sql.select", *args);
  sql_close(*args);
  oauth("oauth.start", *args, false);
  oauth("oauth.cancel", *args, true);
  return 0;
}
