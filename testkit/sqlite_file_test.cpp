/*
 * Checks SqliteFile against real databases in a temporary directory: values must survive a write
 * and a read byte for byte, and failures to open or to prepare must carry the exact message text.
 */
#include "testkit/sqlite_file.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testkit/temp_dir.hpp"

namespace testkit {
namespace {

TEST(SqliteFile, ReadsBackWhatItWroteBytesIncluded) {
  const TempDir dir("testkit-sqlite-");
  const SqliteFile file(dir.path() / "x.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  file.execute(
      "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a'), (NULL), (CAST(x'00ff' AS TEXT))");
  std::vector<std::string> values;
  file.for_each_row("SELECT v FROM t ORDER BY rowid",
                    [&](sqlite3_stmt* row) { values.push_back(SqliteFile::text(row, 0)); });
  // NULL comes back as an empty string. The last value starts with a zero byte, so code that
  // stopped at the first zero would return nothing for it; the expected string needs its explicit
  // length 2 for the same reason.
  EXPECT_EQ(values, (std::vector<std::string>{"a", "", std::string("\0\xff", 2)}));
}

TEST(SqliteFile, FailuresNameThePathAndSqlitesMessage) {
  const TempDir dir("testkit-sqlite-");
  const auto path = dir.path() / "absent.db";
  try {
    // Without SQLITE_OPEN_CREATE the missing file is not made, so the constructor itself has to
    // throw.
    SqliteFile(path, SQLITE_OPEN_READONLY);
    FAIL() << "opening a missing file read-only succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "open '" + path.string() + "': unable to open database file");
  }
  const SqliteFile file(dir.path() / "x.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  try {
    // The unknown table is found while preparing, so the callback is never called.
    file.for_each_row("SELECT * FROM missing", [](sqlite3_stmt*) {});
    FAIL() << "a query of a missing table succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "run \"SELECT * FROM missing\" on '" +
                                             (dir.path() / "x.db").string() +
                                             "': no such table: missing");
  }
}

}  // namespace
}  // namespace testkit
