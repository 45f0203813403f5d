#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/lock.hpp"
#include "platform/shell.hpp"

namespace platform::plugins {

// SQLite databases of the page, inside the application's data directory.
// Commands ("db" is a name relative to the data directory, such as
// "downloads.db"; "values" an array of null, booleans, numbers and texts):
//   "sql.load"    {db}              -> db; opens or creates it
//   "sql.execute" {db, sql, values?} -> {rowsAffected, lastInsertId}
//   "sql.select"  {db, sql, values?} -> [{column: value}, ...]
//   "sql.close"   {db?}             -> null; without db, every database
// The work runs on the runtime's blocking threads, one call at a time per
// database; errors are SQLite's own texts or name the bad argument.
class SqlAccess : public ShellPlugin {
 public:
  SqlAccess();
  ~SqlAccess() override;

  std::string name() const override { return "sql"; }
  void start(AppHandle app) override;
  void invoke(const std::string& verb, const nlohmann::json& args, InvokeAnswer answer) override;
  void stop() override;

  struct Connection;

 private:
  void load(const nlohmann::json& args, InvokeAnswer answer);
  void run(const std::string& verb, const nlohmann::json& args, InvokeAnswer answer);
  void close(const nlohmann::json& args, InvokeAnswer answer);
  Result<std::shared_ptr<Connection>> find(const std::string& command, const std::string& db);

  // Set at start on the main thread, read there only.
  Result<std::filesystem::path> data_dir_;
  std::shared_ptr<Cell<std::map<std::string, std::shared_ptr<Connection>>>> connections_;
};

}  // namespace platform::plugins
