/*
 * Checks the sql plug-in's JSON arguments and turns them into a database name, a statement and its
 * bound values. member finds one key and reports absence as a null pointer, so text_arg and
 * values_arg each apply their own rule to a missing member. read_sql_db then checks the name part
 * by part, and read_sql_run_args and read_sql_close_args build on these and return the first error
 * found.
 */
#include "platform/plugins/sql_args.hpp"

#include <filesystem>

namespace platform::plugins {

namespace fs = std::filesystem;

namespace {

Result<const nlohmann::json*> member(const std::string& command, const nlohmann::json& args,
                                     const char* key) {
  if (!args.is_null() && !args.is_object()) {
    return fail(command + ": the arguments must be an object");
  }
  // Null arguments hold no members: a required key then reports "is required" instead of a type
  // error.
  if (args.is_null()) return nullptr;
  const auto it = args.find(key);
  // A member set to null counts as absent.
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> text_arg(const std::string& command, const nlohmann::json& args,
                             const char* key) {
  auto found = member(command, args, key);
  if (!found) return Error(found.error());
  if (*found == nullptr) return fail(command + ": " + key + " is required");
  if (!(*found)->is_string()) return fail(command + ": " + key + " must be a text");
  const auto& text = (*found)->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos) {
    return fail(command + ": " + key + " must not hold a NUL character");
  }
  return text;
}

Result<nlohmann::json> values_arg(const std::string& command, const nlohmann::json& args) {
  auto found = member(command, args, "values");
  if (!found) return Error(found.error());
  // Without values the statement binds nothing: an empty array.
  if (*found == nullptr) return nlohmann::json::array();
  if (!(*found)->is_array()) return fail(command + ": values must be an array");
  return **found;
}

}  // namespace

// Checked by its words alone: the file need not exist yet.
Result<std::string> read_sql_db(const std::string& command, const nlohmann::json& args) {
  auto name = text_arg(command, args, "db");
  if (!name) return name;
  const fs::path path(*name);
  if (path.empty()) return fail(command + ": the database name is empty");
  if (path.has_root_path()) {
    return fail(command + ": the database name must stay inside the data directory: " + *name);
  }
  // Each part is checked before normalizing, so "a/../b.db" fails even though it would normalize
  // to "b.db", and a trailing separator, as in "a/", gives an empty last part and fails.
  for (const auto& part : path) {
    if (part == "..") {
      return fail(command + ": the database name must stay inside the data directory: " + *name);
    }
    if (part == "." || part.empty()) return fail(command + ": not a database file name: " + *name);
  }
  // For the connection key, "a/./b.db" can no longer occur here; the generic form writes
  // separators as "/".
  return path.lexically_normal().generic_string();
}

Result<SqlRunArgs> read_sql_run_args(const std::string& command, const nlohmann::json& args) {
  auto db = read_sql_db(command, args);
  if (!db) return Error(db.error());
  auto sql = text_arg(command, args, "sql");
  if (!sql) return Error(sql.error());
  auto values = values_arg(command, args);
  if (!values) return Error(values.error());
  return SqlRunArgs{std::move(*db), std::move(*sql), std::move(*values)};
}

Result<std::optional<std::string>> read_sql_close_args(const nlohmann::json& args) {
  auto named = member("sql.close", args, "db");
  if (!named) return Error(named.error());
  // Without db the close covers every database; a db that is given is checked as for sql.load.
  if (*named == nullptr) return std::nullopt;
  auto db = read_sql_db("sql.close", args);
  if (!db) return Error(db.error());
  return std::optional<std::string>(std::move(*db));
}

}  // namespace platform::plugins
