#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/result.hpp"

struct sqlite3;

namespace platform::plugins {

struct ExecuteOutcome {
  int64_t rows_affected = 0;
  int64_t last_insert_id = 0;
};

// One SQLite connection. Not thread-safe: its owner runs one call at a time.
// Values are always bound as parameters, in order: null, booleans (as 0 and 1),
// integers, reals and texts. Rows come back as objects of column name to
// value; a blob is an array of its bytes.
class SqlDatabase {
 public:
  static Result<std::unique_ptr<SqlDatabase>> open(const std::filesystem::path& file);
  ~SqlDatabase();
  SqlDatabase(const SqlDatabase&) = delete;
  SqlDatabase& operator=(const SqlDatabase&) = delete;

  // Runs every statement of the text. Several statements run in one
  // savepoint: all of them take effect or none. The values are taken in
  // order, each statement the number of parameters it has.
  Result<ExecuteOutcome> execute(std::string_view sql, const nlohmann::json& values);

  // Runs one statement and returns its rows.
  Result<nlohmann::json> select(std::string_view sql, const nlohmann::json& values);

 private:
  explicit SqlDatabase(sqlite3* db) : db_(db) {}

  sqlite3* db_;
};

}  // namespace platform::plugins
