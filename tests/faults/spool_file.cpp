#include "tests/faults/spool_file.hpp"

#include "testkit/sqlite_file.hpp"

namespace faults {

SpoolContents read_spool(const std::filesystem::path& path) {
  const testkit::SqliteFile spool(path, SQLITE_OPEN_READONLY);
  SpoolContents contents;
  bool has_table = false;
  spool.for_each_row("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'messages'",
                     [&](sqlite3_stmt* row) {
                       contents.schema = testkit::SqliteFile::text(row, 0);
                       has_table = true;
                     });
  if (!has_table) return contents;  // no messages table yet
  spool.for_each_row(
      "SELECT id, from_id, body, created_at, ttl_seconds, delivered FROM messages ORDER BY id",
      [&](sqlite3_stmt* row) {
        contents.rows.push_back(
            SpoolRow{sqlite3_column_int64(row, 0), testkit::SqliteFile::text(row, 1),
                     testkit::SqliteFile::text(row, 2), sqlite3_column_int64(row, 3),
                     sqlite3_column_int64(row, 4), sqlite3_column_int64(row, 5)});
      });
  return contents;
}

void execute_on_spool(const std::filesystem::path& path, std::string_view sql) {
  testkit::SqliteFile(path, SQLITE_OPEN_READWRITE).execute(sql);
}

}  // namespace faults
