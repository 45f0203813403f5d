// SQL access through the shell's invoke: values always bound, names kept
// inside the data directory, errors that lose nothing.
#include "platform/plugins/sql_access.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "plugin_shell.hpp"

namespace plugins_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets its own shell and temporary data directory with only the SQL plug-in. The helpers
// wrap its commands and default to downloads.db.
class SqlTest : public ::testing::Test {
 protected:
  SqlTest() : app_({std::make_shared<platform::plugins::SqlAccess>()}) {}

  // Answers the database name as the plug-in normalised it, or an error.
  platform::Result<json> load(const std::string& db = "downloads.db") {
    return app_.invoke("sql.load", {{"db", db}});
  }
  // values is always sent, as an empty array when none are given.
  platform::Result<json> execute(const std::string& sql, json values = json::array(),
                                 const std::string& db = "downloads.db") {
    return app_.invoke("sql.execute", {{"db", db}, {"sql", sql}, {"values", std::move(values)}});
  }
  platform::Result<json> select(const std::string& sql, json values = json::array(),
                                const std::string& db = "downloads.db") {
    return app_.invoke("sql.select", {{"db", db}, {"sql", sql}, {"values", std::move(values)}});
  }
  // A fatal assertion inside this void helper returns only from the helper. The calling test goes
  // on, and its later checks then fail in turn.
  void make_records() {
    ASSERT_TRUE(load());
    auto made = execute("CREATE TABLE records (id INTEGER PRIMARY KEY, name TEXT, size REAL)");
    ASSERT_TRUE(made) << made.error();
  }
  // Gives the names in id order, or null JSON after a recorded failure, so the caller's comparison
  // fails visibly.
  json names() {
    auto rows = select("SELECT name FROM records ORDER BY id");
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : json();
  }

  PluginShell app_;
};

TEST_F(SqlTest, EveryValueTypeMakesTheRoundTrip) {
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  // load answers the name it opened and creates the file under the data directory.
  EXPECT_EQ(*loaded, "downloads.db");
  EXPECT_TRUE(fs::is_regular_file(app_.data_dir() / "downloads.db"));
  // Columns without a declared type keep each value's own storage class.
  ASSERT_TRUE(execute("CREATE TABLE v (n, b, i, r, t, big)"));

  // true and false are stored as 1 and 0. INT64_MAX must come back unchanged, which a trip through
  // double could not manage.
  auto inserted = execute("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?)",
                          {nullptr, true, -42, 2.5, "zürich ✓", INT64_MAX});
  ASSERT_TRUE(inserted) << inserted.error();
  // execute answers the changed-row count and the last rowid: one row, with id 1 in a fresh table.
  EXPECT_EQ(*inserted, (json{{"rowsAffected", 1}, {"lastInsertId", 1}}));
  ASSERT_TRUE(execute("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?)", {1, false, 0, -0.125, "", 7}));

  auto rows = select("SELECT * FROM v ORDER BY rowid");
  ASSERT_TRUE(rows) << rows.error();
  // Booleans read back as integers, text keeps its UTF-8 characters, and reals keep their
  // fractions.
  EXPECT_EQ(*rows, json::parse(R"([
    {"n": null, "b": 1, "i": -42, "r": 2.5, "t": "zürich ✓", "big": 9223372036854775807},
    {"n": 1, "b": 0, "i": 0, "r": -0.125, "t": "", "big": 7}])"));
}

TEST_F(SqlTest, BlobsComeBackAsArraysOfBytes) {
  ASSERT_TRUE(load());
  // Both blobs come back as arrays of byte values, the zero-length one as an empty array.
  auto rows = select("SELECT x'00ff10' AS bytes, zeroblob(0) AS none");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, json::parse(R"([{"bytes": [0, 255, 16], "none": []}])"));
}

TEST_F(SqlTest, QuotesAndSemicolonsInValuesStayData) {
  make_records();
  // As a bound value, this text is stored verbatim and the table survives.
  const std::string attack = "x'); DROP TABLE records; --";
  const std::string quoted = "O'Brien \"quoted\"; SELECT 1";
  ASSERT_TRUE(execute("INSERT INTO records (name) VALUES (?)", {attack}));
  ASSERT_TRUE(execute("INSERT INTO records (name) VALUES (?)", {quoted}));
  EXPECT_EQ(names(), (json::array({{{"name", attack}}, {{"name", quoted}}})));
  // Bound in a WHERE clause, it matches exactly the one row.
  auto found = select("SELECT count(*) AS n FROM records WHERE name = ?", {attack});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, json::parse(R"([{"n": 1}])"));
}

TEST_F(SqlTest, ABadStatementGivesSqliteTextAndLeavesEarlierDataIntact) {
  make_records();
  ASSERT_TRUE(execute("INSERT INTO records (name) VALUES (?)", {"kept"}));
  struct Case {
    const char* sql;
    json values;
    const char* error;
  };
  // SQLite's own errors come back as its message with no prefix. The plug-in's checks on values
  // name each value by its zero-based index and count values over the whole text.
  const Case cases[] = {
      {"INSRT INTO records VALUES (1)", json::array(), "near \"INSRT\": syntax error"},
      {"INSERT INTO missing VALUES (1)", json::array(), "no such table: missing"},
      {"INSERT INTO records (id, name) VALUES (1, 'dup')", json::array(),
       "UNIQUE constraint failed: records.id"},
      {"INSERT INTO records (name) VALUES (?)", json::array({{1, 2}}),
       "value 0 must be null, a boolean, a number or a text"},
      {"INSERT INTO records (name) VALUES (?)", json::array({json::object()}),
       "value 0 must be null, a boolean, a number or a text"},
      {"INSERT INTO records (name) VALUES (?)", json::array({UINT64_MAX}),
       "value 0 is out of the 64-bit integer range"},
      {"INSERT INTO records (name) VALUES (?)", json::array(),
       "the statement takes more values than the 0 given"},
      {"INSERT INTO records (name) VALUES (?)", json::array({"a", "b"}),
       "2 values given, the text takes 1"},
      {"   -- nothing\n", json::array(), "the text holds no statement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto answer = execute(c.sql, c.values);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // After all these failures, the row inserted before them is still the only one.
  EXPECT_EQ(names(), json::parse(R"([{"name": "kept"}])"));
}

TEST_F(SqlTest, SeveralStatementsRunTogetherOrNotAtAll) {
  make_records();
  // Each statement numbers its own parameters and takes the next values.
  auto both = execute(
      "INSERT INTO records (name) VALUES (?); INSERT INTO records (name) VALUES (?2), (?1);",
      {"one", "two", "three"});
  ASSERT_TRUE(both) << both.error();
  // The first statement takes "one". The second takes "two" as ?1 and "three" as ?2 and inserts
  // three, then two, giving ids 1 to 3. rowsAffected is summed over both statements, and
  // lastInsertId comes from the last row.
  EXPECT_EQ(*both, (json{{"rowsAffected", 3}, {"lastInsertId", 3}}));
  auto short_of_values = execute(
      "INSERT INTO records (name) VALUES (?); INSERT INTO records (name) VALUES (?)", {"alone"});
  ASSERT_FALSE(short_of_values);
  // The second statement finds no value left, since only one was given for the whole text.
  EXPECT_EQ(short_of_values.error(), "the statement takes more values than the 1 given");
  auto too_many =
      execute("CREATE TABLE unused (x); INSERT INTO records (name) VALUES (?)", {"a", "b"});
  ASSERT_FALSE(too_many);
  // CREATE takes no value and the INSERT takes one, so the second value is one too many; the table
  // unused does not appear in the schema check below.
  EXPECT_EQ(too_many.error(), "2 values given, the text takes 1");

  // The second statement fails: the first is undone with it.
  auto broken =
      execute("INSERT INTO records (name) VALUES (?); INSERT INTO nowhere VALUES (1)", {"lost"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "no such table: nowhere");
  // A table the text itself makes is gone too.
  auto made = execute("CREATE TABLE extra (x); INSERT INTO extra VALUES (?); SELEC 1", {5});
  // The failure comes from the misspelt third statement, after the first two had already run.
  ASSERT_FALSE(made);
  // No row from the failed texts remains. The three rows are those of the first call, in id order.
  EXPECT_EQ(names(), json::parse(R"([{"name": "one"}, {"name": "three"}, {"name": "two"}])"));
  // Neither extra nor unused is in the schema, so created tables are undone along with the
  // inserted rows.
  auto extra = select("SELECT name FROM sqlite_master WHERE name IN ('extra', 'unused')");
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, json::array());

  // A page's own transaction around single statements still works.
  ASSERT_TRUE(execute("BEGIN"));
  // With the page's BEGIN open, this single statement runs inside it, so the ROLLBACK removes its
  // row.
  ASSERT_TRUE(execute("INSERT INTO records (name) VALUES (?)", {"rolled back"}));
  ASSERT_TRUE(execute("ROLLBACK"));
  // Still the three rows from before.
  EXPECT_EQ(names().size(), 3u);

  // A text that ends the page's transaction itself is a success, and it lasts.
  ASSERT_TRUE(execute("BEGIN"));
  // The COMMIT in the text ends the transaction the page opened. Closing and reloading below shows
  // the insert reached the file.
  auto committed = execute("INSERT INTO records (name) VALUES (?); COMMIT", {"committed"});
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ((*committed)["rowsAffected"], 1);
  ASSERT_TRUE(app_.invoke("sql.close", {{"db", "downloads.db"}}));
  ASSERT_TRUE(load());
  // Four rows: the three earlier ones plus "committed".
  EXPECT_EQ(names().size(), 4u);
}

TEST_F(SqlTest, SelectRunsOneStatementWithItsValues) {
  make_records();
  ASSERT_TRUE(execute("INSERT INTO records (name, size) VALUES (?, ?), (?, ?)", {"a", 1, "b", 2}));
  // Only b's size exceeds 1.5. It comes back as 2.0 because the REAL column stored the integer 2
  // as a real.
  auto picked = select("SELECT name, size FROM records WHERE size > ?", {1.5});
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(*picked, json::parse(R"([{"name": "b", "size": 2.0}])"));
  auto none = select("SELECT * FROM records WHERE name = ?", {"zzz"});
  ASSERT_TRUE(none);
  // No match gives an empty array, not an error.
  EXPECT_EQ(*none, json::array());

  // A select refuses a text with a second statement, and the DELETE in it never runs, so both rows
  // remain.
  auto two = select("SELECT 1; DELETE FROM records");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), "a select runs one statement only");
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(SqlTest, NamesLeavingTheDataDirectoryAreRefusedAndNothingIsCreatedOutside) {
  // A directory beside the data directory, plus a symlink inside the data directory that points to
  // it, so a name that looks inside but resolves outside can be tried.
  const auto outside = app_.root() / "outside";
  fs::create_directories(outside);
  fs::create_directories(app_.data_dir());
  fs::create_directory_symlink(outside, app_.data_dir() / "link");
  struct Case {
    std::string name;
    std::string error;
  };
  const std::string leaves = "sql.load: the database name must stay inside the data directory: ";
  // Even a/../x.db, which would resolve inside, is refused, as are an absolute path and a path
  // through the link. A leading ./ and a trailing slash are not file names. The NUL case has an
  // explicit length of 13 so the characters after the NUL are kept.
  const Case cases[] = {
      {"../x.db", leaves + "../x.db"},
      {(outside / "x.db").string(), leaves + (outside / "x.db").string()},
      {"a/../../x.db", leaves + "a/../../x.db"},
      {"a/../x.db", leaves + "a/../x.db"},
      {"link/x.db", leaves + "link/x.db"},
      {"", "sql.load: the database name is empty"},
      {"./x.db", "sql.load: not a database file name: ./x.db"},
      {"dir/", "sql.load: not a database file name: dir/"},
      {std::string("x.db\0/../../y", 13), "sql.load: db must not hold a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = load(c.name);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  auto no_name = app_.invoke("sql.load", json::object());
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error(), "sql.load: db is required");
  auto not_text = app_.invoke("sql.load", {{"db", 7}});
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error(), "sql.load: db must be a text");

  // No refused name left anything behind: no file at the root, nothing in the linked directory and
  // no folder a in the data directory.
  EXPECT_FALSE(fs::exists(app_.root() / "x.db"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(app_.data_dir() / "a"));
}

TEST_F(SqlTest, ADatabaseInAFolderOfTheDataDirectoryIsMadeThere) {
  // The doubled slash is collapsed. The answer is web/records.db, and the folder is created to
  // hold the file.
  auto loaded = load("web//records.db");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, "web/records.db");
  EXPECT_TRUE(fs::is_regular_file(app_.data_dir() / "web" / "records.db"));
  // Later commands name the database by its normalised form.
  EXPECT_TRUE(execute("CREATE TABLE t (x)", json::array(), "web/records.db"));
}

TEST_F(SqlTest, AttachingAFileBesideTheDatabaseIsRefused) {
  ASSERT_TRUE(load());
  const auto elsewhere = app_.root() / "elsewhere.db";
  // ATTACH and VACUUM INTO would both write to a file named by a bound value; both fail, and no
  // file appears there.
  auto attached = execute("ATTACH DATABASE ? AS other", {elsewhere.string()});
  ASSERT_FALSE(attached);
  auto vacuumed = execute("VACUUM INTO ?", {elsewhere.string()});
  ASSERT_FALSE(vacuumed);
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(SqlTest, ADatabaseSurvivesCloseAndReload) {
  make_records();
  ASSERT_TRUE(execute("INSERT INTO records (name) VALUES (?)", {"durable"}));
  // close answers null and forgets the database, so later commands on that name report it as not
  // loaded.
  auto closed = app_.invoke("sql.close", {{"db", "downloads.db"}});
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(*closed, json(nullptr));

  auto gone = select("SELECT * FROM records");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "sql.select: database downloads.db is not loaded");
  auto twice = app_.invoke("sql.close", {{"db", "downloads.db"}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "sql.close: database downloads.db is not loaded");

  // Loading the same name again opens the same file, with the row still in it.
  ASSERT_TRUE(load());
  EXPECT_EQ(names(), json::parse(R"([{"name": "durable"}])"));
}

TEST_F(SqlTest, CloseWithoutANameClosesEveryDatabaseAndTheLoopEndClosesThemToo) {
  ASSERT_TRUE(load("a.db"));
  ASSERT_TRUE(load("b.db"));
  ASSERT_TRUE(execute("CREATE TABLE t (x)", json::array(), "a.db"));
  // close without a db closes both loaded databases.
  ASSERT_TRUE(app_.invoke("sql.close", json::object()));
  for (const char* db : {"a.db", "b.db"}) {
    auto answer = select("SELECT 1", json::array(), db);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string("sql.select: database ") + db + " is not loaded");
  }
  ASSERT_TRUE(load("a.db"));
  ASSERT_TRUE(execute("INSERT INTO t VALUES (?)", {"before exit"}, "a.db"));
  // The loop ends with a.db still loaded, so the plug-in's stop has to close it.
  app_.quit();

  // The file holds what was written before the loop ended, for another shell too.
  PluginShell second({std::make_shared<platform::plugins::SqlAccess>()});
  // The second shell has its own temporary data directory, so the file is copied there; reading it
  // back shows the write before exit reached the file.
  fs::create_directories(second.data_dir());
  fs::copy_file(app_.data_dir() / "a.db", second.data_dir() / "a.db",
                fs::copy_options::overwrite_existing);
  ASSERT_TRUE(second.invoke("sql.load", {{"db", "a.db"}}));
  // values is left out here, and the select runs with none.
  auto rows = second.invoke("sql.select", {{"db", "a.db"}, {"sql", "SELECT x FROM t"}});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, json::parse(R"([{"x": "before exit"}])"));
}

TEST_F(SqlTest, CallsOnOneDatabaseRunOneAtATimeAndALongQueryMakesNoneFail) {
  make_records();
  // A query that keeps the connection busy for a while.
  auto slow = app_.shell().invoke(
      "sql.select",
      {{"db", "downloads.db"},
       {"sql",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000000) "
        "SELECT count(*) AS c FROM n"}});
  // The shell's invoke returns a future without waiting, so the slow query and all the inserts are
  // in flight at the same time.
  std::vector<std::future<platform::Result<json>>> inserts;
  // Forty inserts are queued behind the slow select on the same database.
  for (int i = 0; i < 40; ++i) {
    inserts.push_back(
        app_.shell().invoke("sql.execute", {{"db", "downloads.db"},
                                            {"sql", "INSERT INTO records (name) VALUES (?)"},
                                            {"values", {"n" + std::to_string(i)}}}));
  }
  std::set<int64_t> ids;
  for (auto& f : inserts) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["rowsAffected"], 1);
    ids.insert((*r)["lastInsertId"].get<int64_t>());
  }
  // Forty distinct lastInsertId values show that each answer carries the rowid of its own row.
  EXPECT_EQ(ids.size(), 40u) << "each insert sees its own row id";
  auto counted = slow.get();
  ASSERT_TRUE(counted) << counted.error();
  // The recursive query counts 1 through 3000000, so it ran to the end and was not cut short.
  EXPECT_EQ(*counted, json::parse(R"([{"c": 3000000}])"));
  EXPECT_EQ(names().size(), 40u);
}

TEST_F(SqlTest, BadArgumentsOfTheStatementCommandsGetClearErrors) {
  ASSERT_TRUE(load());
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // Argument checks name the command and run before the database lookup. sql.close checks the
  // name's path the same way sql.load does.
  const Case cases[] = {
      {"sql.execute", {{"db", "downloads.db"}}, "sql.execute: sql is required"},
      {"sql.execute", {{"db", "downloads.db"}, {"sql", 1}}, "sql.execute: sql must be a text"},
      {"sql.select",
       {{"db", "downloads.db"}, {"sql", "SELECT 1"}, {"values", "x"}},
       "sql.select: values must be an array"},
      {"sql.select", {{"sql", "SELECT 1"}}, "sql.select: db is required"},
      {"sql.execute",
       {{"db", "other.db"}, {"sql", "SELECT 1"}},
       "sql.execute: database other.db is not loaded"},
      {"sql.select", json::array({"downloads.db"}), "sql.select: the arguments must be an object"},
      {"sql.close",
       {{"db", "../downloads.db"}},
       "sql.close: the database name must stay inside the data directory: ../downloads.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = app_.invoke(c.command, c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // After the refusals, the database still answers a plain select.
  auto plain = app_.invoke("sql.select", {{"db", "downloads.db"}, {"sql", "SELECT 1 AS one"}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, json::parse(R"([{"one": 1}])"));
}

}  // namespace
}  // namespace plugins_test
