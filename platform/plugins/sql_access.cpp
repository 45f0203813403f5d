#include "platform/plugins/sql_access.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/log.hpp"
#include "platform/plugins/log_target.hpp"
#include "platform/plugins/sql_args.hpp"
#include "platform/plugins/sql_database.hpp"
#include "platform/runtime.hpp"

namespace platform::plugins {

namespace fs = std::filesystem;

namespace {

using Connections = std::map<std::string, std::shared_ptr<SqlAccess::Connection>>;

bool inside(const fs::path& base, const fs::path& file) {
  const auto [b, f] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  return b == base.end() && f != file.end();
}

// The database's file, with its folders made. A link inside the data
// directory that points out of it is refused like "..".
Result<fs::path> database_file(const fs::path& data_dir, const std::string& key) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail("sql.load: " + data_dir.string() + ": " + ec.message());
  const auto base = fs::canonical(data_dir, ec);
  if (ec) return fail("sql.load: " + data_dir.string() + ": " + ec.message());
  const auto file = fs::weakly_canonical(base / key, ec);
  if (ec) return fail("sql.load: " + key + ": " + ec.message());
  if (!inside(base, file)) {
    return fail("sql.load: the database name must stay inside the data directory: " + key);
  }
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("sql.load: " + key + ": " + ec.message());
  return file;
}

}  // namespace

struct SqlAccess::Connection {
  // Held by the one call that runs on this database, on a blocking thread
  // only and for as long as SQLite works. It is not a timed cell lock on
  // purpose: a call queued behind a long query waits for it instead of
  // failing after a second.
  std::mutex mutex;
  std::unique_ptr<SqlDatabase> db;
};

SqlAccess::SqlAccess()
    : data_dir_(fail("the shell is not running")),
      connections_(std::make_shared<Cell<Connections>>("sql connections")) {}

SqlAccess::~SqlAccess() {
  stop();
}

void SqlAccess::start(AppHandle app) {
  data_dir_ = app ? app->app_data_dir() : fail("the shell is not running");
}

void SqlAccess::invoke(const std::string& verb, const nlohmann::json& args, InvokeAnswer answer) {
  if (verb == "load") {
    load(args, std::move(answer));
  } else if (verb == "execute" || verb == "select") {
    run(verb, args, std::move(answer));
  } else if (verb == "close") {
    close(args, std::move(answer));
  } else {
    answer(fail(command_not_found(name() + "." + verb)));
  }
}

void SqlAccess::load(const nlohmann::json& args, InvokeAnswer answer) {
  auto key = read_sql_db("sql.load", args);
  if (!key) return answer(Error(key.error()));
  if (!data_dir_) return answer(fail("sql.load: " + data_dir_.error()));
  auto known = connections_->with(kTarget, [&](Connections& all) { return all.contains(*key); });
  if (!known) return answer(Error(known.error()));
  if (*known) return answer(nlohmann::json(*key));
  // Opening touches the disk: off the main thread.
  Runtime::global().post_blocking(
      [connections = connections_, dir = *data_dir_, key = *key, answer = std::move(answer)] {
        auto file = database_file(dir, key);
        if (!file) return answer(Error(file.error()));
        auto db = SqlDatabase::open(*file);
        if (!db) return answer(Error(db.error()));
        auto connection = std::make_shared<Connection>();
        connection->db = std::move(*db);
        // A load of the same name that won the race keeps its connection; this
        // one is closed again when it goes out of scope.
        auto stored = connections->with(
            kTarget, [&](Connections& all) { all.try_emplace(key, std::move(connection)); });
        if (!stored) return answer(Error(stored.error()));
        platform::log::get(kTarget)->info("database {} loaded", key);
        answer(nlohmann::json(key));
      });
}

Result<std::shared_ptr<SqlAccess::Connection>> SqlAccess::find(const std::string& command,
                                                               const std::string& db) {
  return connections_->with(kTarget, [&](Connections& all) -> Result<std::shared_ptr<Connection>> {
    auto it = all.find(db);
    if (it == all.end()) return fail(command + ": database " + db + " is not loaded");
    return it->second;
  });
}

void SqlAccess::run(const std::string& verb, const nlohmann::json& args, InvokeAnswer answer) {
  const std::string command = "sql." + verb;
  auto read = read_sql_run_args(command, args);
  if (!read) return answer(Error(read.error()));
  auto connection = find(command, read->db);
  if (!connection) return answer(Error(connection.error()));
  // SQLite works on a blocking thread; the answer goes back from there.
  Runtime::global().post_blocking([connection = std::move(*connection), select = verb == "select",
                                   command, key = std::move(read->db), sql = std::move(read->sql),
                                   values = std::move(read->values), answer = std::move(answer)] {
    std::lock_guard lock(connection->mutex);
    // Closed while this call waited.
    if (!connection->db) return answer(fail(command + ": database " + key + " is not loaded"));
    if (select) return answer(connection->db->select(sql, values));
    auto outcome = connection->db->execute(sql, values);
    if (!outcome) return answer(Error(outcome.error()));
    answer(nlohmann::json{{"rowsAffected", outcome->rows_affected},
                          {"lastInsertId", outcome->last_insert_id}});
  });
}

void SqlAccess::close(const nlohmann::json& args, InvokeAnswer answer) {
  auto named = read_sql_close_args(args);
  if (!named) return answer(Error(named.error()));
  auto taken = [&]() -> Result<Connections> {
    if (!*named) {
      return connections_->with(kTarget, [](Connections& all) { return std::exchange(all, {}); });
    }
    const auto& key = **named;
    return connections_->with(kTarget, [&](Connections& all) -> Result<Connections> {
      auto node = all.extract(key);
      if (node.empty()) return fail("sql.close: database " + key + " is not loaded");
      Connections one;
      one.insert(std::move(node));
      return one;
    });
  }();
  if (!taken) return answer(Error(taken.error()));
  // Waits for a call still running on the database.
  Runtime::global().post_blocking([closing = std::move(*taken), answer = std::move(answer)] {
    for (const auto& [key, connection] : closing) {
      std::lock_guard lock(connection->mutex);
      connection->db.reset();
      platform::log::get(kTarget)->info("database {} closed", key);
    }
    answer(nlohmann::json(nullptr));
  });
}

void SqlAccess::stop() {
  auto taken = connections_->with(kTarget, [](Connections& all) { return std::exchange(all, {}); });
  if (!taken) return;
  // At exit: a running call ends first, then its database is closed.
  for (const auto& [key, connection] : *taken) {
    std::lock_guard lock(connection->mutex);
    connection->db.reset();
  }
}

}  // namespace platform::plugins
