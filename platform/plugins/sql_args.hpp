#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace platform::plugins {

// What "sql.execute" and "sql.select" name: a database, a statement text
// without NUL and the values to bind, an array (empty when none is given).
struct SqlRunArgs {
  std::string db;
  std::string sql;
  nlohmann::json values;
};

// The database a command names by "db": relative to the data directory,
// never leaving it, in its normal form ("a//b.db" is "a/b.db"). Errors start
// with the command.
Result<std::string> read_sql_db(const std::string& command, const nlohmann::json& args);

Result<SqlRunArgs> read_sql_run_args(const std::string& command, const nlohmann::json& args);

// The database "sql.close" names; none when it names none, for every database.
Result<std::optional<std::string>> read_sql_close_args(const nlohmann::json& args);

}  // namespace platform::plugins
