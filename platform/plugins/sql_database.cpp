/*
 * Runs page-supplied SQL text on one SQLite connection with JSON values bound as parameters.
 * prepare compiles one statement and returns the rest of the text. execute prepares that rest only
 * after each statement has run, binds through bind_all with one shared value cursor, and wraps
 * texts of several statements in a savepoint. select accepts exactly one statement and turns each
 * row into an object through column_value.
 */
#include "platform/plugins/sql_database.hpp"

#include <sqlite3.h>

#include <limits>
#include <string>

namespace platform::plugins {

namespace {

constexpr const char* kSavepoint = "vorabay_execute";

// Finalizes each compiled statement on every return path, including the early error returns in
// execute and select.
struct StatementDeleter {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// A compiled statement and where the rest of the text begins; an empty
// statement means the text held only blanks and comments.
struct Prepared {
  Statement stmt;
  std::string_view rest;
};

Result<Prepared> prepare(sqlite3* db, std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail("the statement text is too long");
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  // The explicit length keeps compilation inside the view, which need not end in NUL. For "SELECT
  // 1; SELECT 2" tail ends up just past the semicolon, so rest is " SELECT 2".
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
  const auto used = static_cast<std::size_t>(tail - sql.data());
  return Prepared{std::move(stmt), sql.substr(used)};
}

// Whether the text holds a statement; one that does not compile counts.
bool holds_statement(sqlite3* db, std::string_view sql) {
  // Counting a compile error as a statement has two effects: execute takes the savepoint path and
  // meets the error when it reaches that text, and select refuses the text.
  auto probe = prepare(db, sql);
  return !probe || probe->stmt != nullptr;
}

// index is the 1-based parameter; position is the value's 0-based place in the array, used only in
// error texts.
Result<> bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const nlohmann::json& v,
                    std::size_t position) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      rc = sqlite3_bind_null(stmt, index);
      break;
    case nlohmann::json::value_t::boolean:
      rc = sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
      break;
    case nlohmann::json::value_t::number_integer:
      rc = sqlite3_bind_int64(stmt, index, v.get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      // 9223372036854775807 still binds; anything larger cannot be held as an int64 parameter.
      if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fail("value " + std::to_string(position) + " is out of the 64-bit integer range");
      }
      rc = sqlite3_bind_int64(stmt, index, v.get<int64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      rc = sqlite3_bind_double(stmt, index, v.get<double>());
      break;
    case nlohmann::json::value_t::string: {
      const auto& text = v.get_ref<const std::string&>();
      rc =
          sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    default:
      return fail("value " + std::to_string(position) +
                  " must be null, a boolean, a number or a text");
  }
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
  return {};
}

// Binds the statement's parameters from values, starting at next; moves next on.
Result<> bind_all(sqlite3* db, sqlite3_stmt* stmt, const nlohmann::json& values,
                  std::size_t& next) {
  // The count is the highest parameter index, so "?3" alone takes three values. With two
  // parameters, values [1, 2, 3] and next at 0, this binds 1 and 2 and leaves next at 2.
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i, ++next) {
    if (next >= values.size()) {
      return fail("the statement takes more values than the " + std::to_string(values.size()) +
                  " given");
    }
    if (auto r = bind_value(db, stmt, i, values[next], next); !r) return r;
  }
  return {};
}

Result<> value_count_error(std::size_t given, std::size_t taken) {
  return fail(std::to_string(given) + " values given, the text takes " + std::to_string(taken));
}

// Reads one column of the current row by its stored type; SQLITE_NULL falls to the default and
// becomes JSON null.
nlohmann::json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, i);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // The byte count is read after the text pointer so it measures the text form; the explicit
      // length keeps embedded NUL bytes.
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      auto out = nlohmann::json::array();
      // Each byte becomes a number 0 to 255.
      for (std::size_t b = 0; b < size; ++b) out.push_back(bytes[b]);
      return out;
    }
    default:
      return nullptr;
  }
}

// sqlite3_exec allocates the message, which sqlite3_free releases; without one the connection's
// last error is used.
Result<> exec_plain(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return fail(text);
}

}  // namespace

Result<std::unique_ptr<SqlDatabase>> SqlDatabase::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  // The owner serialises calls, so the connection needs no lock of its own.
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still yield a handle that carries the error text; it is closed either way.
    std::string text = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return fail(text);
  }
  // A database of the page stays inside the data directory: no other file
  // can be attached beside it (ATTACH, VACUUM INTO).
  sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
  // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  return std::unique_ptr<SqlDatabase>(new SqlDatabase(raw));
}

SqlDatabase::~SqlDatabase() {
  sqlite3_close_v2(db_);
}

// Each statement is compiled only after the previous one has run, so "CREATE TABLE t(x); INSERT
// INTO t VALUES(?)" works as one text.
Result<ExecuteOutcome> SqlDatabase::execute(std::string_view sql, const nlohmann::json& values) {
  auto first = prepare(db_, sql);
  if (!first) return Error(first.error());
  if (!first->stmt) return fail("the text holds no statement");
  const bool several = holds_statement(db_, first->rest);
  if (several) {
    if (auto r = exec_plain(db_, std::string("SAVEPOINT ") + kSavepoint); !r)
      return Error(r.error());
  }
  // The change count covers every statement of the text, e.g. 2 for two single-row inserts;
  // last_insert_rowid is the connection's latest and may predate this call.
  const auto changes_before = sqlite3_total_changes64(db_);
  std::size_t next = 0;
  auto run = [&]() -> Result<> {
    Prepared current = std::move(*first);
    while (current.stmt) {
      if (auto r = bind_all(db_, current.stmt.get(), values, next); !r) return r;
      // A lone statement has no savepoint to undo it: its values must fit first.
      if (!several && next != values.size()) return value_count_error(values.size(), next);
      int rc = SQLITE_ROW;
      while (rc == SQLITE_ROW) rc = sqlite3_step(current.stmt.get());
      if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db_));
      current.stmt.reset();
      auto following = prepare(db_, current.rest);
      if (!following) return Error(following.error());
      current = std::move(*following);
    }
    // Take values [1, 2, 3] and two single-parameter statements: both run, then this fails with "3
    // values given, the text takes 2" and the savepoint undoes them.
    if (next != values.size()) return value_count_error(values.size(), next);
    return {};
  };
  auto ran = run();
  // A COMMIT or ROLLBACK of the text's own has ended the savepoint with the
  // transaction around it: nothing is left to undo or release then.
  if (several && sqlite3_get_autocommit(db_) == 0) {
    // Undo all of it on a failure; the savepoint goes either way.
    if (!ran) (void)exec_plain(db_, std::string("ROLLBACK TO ") + kSavepoint);
    // ROLLBACK TO keeps the savepoint open, so it is released after a failure too; releasing an
    // outermost savepoint commits.
    auto released = exec_plain(db_, std::string("RELEASE ") + kSavepoint);
    if (ran && !released) return Error(released.error());
  }
  if (!ran) return Error(ran.error());
  return ExecuteOutcome{sqlite3_total_changes64(db_) - changes_before,
                        sqlite3_last_insert_rowid(db_)};
}

Result<nlohmann::json> SqlDatabase::select(std::string_view sql, const nlohmann::json& values) {
  auto prepared = prepare(db_, sql);
  if (!prepared) return Error(prepared.error());
  if (!prepared->stmt) return fail("the text holds no statement");
  if (holds_statement(db_, prepared->rest)) return fail("a select runs one statement only");
  sqlite3_stmt* stmt = prepared->stmt.get();
  std::size_t next = 0;
  if (auto r = bind_all(db_, stmt, values, next); !r) return Error(r.error());
  if (next != values.size()) return Error(value_count_error(values.size(), next).error());
  const int columns = sqlite3_column_count(stmt);
  auto rows = nlohmann::json::array();
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(sqlite3_errmsg(db_));
    auto row = nlohmann::json::object();
    for (int i = 0; i < columns; ++i) {
      const char* name = sqlite3_column_name(stmt, i);
      // Columns with the same name share one key, so "SELECT 1 AS a, 2 AS a" gives {"a": 2}.
      row[name != nullptr ? name : ""] = column_value(stmt, i);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace platform::plugins
