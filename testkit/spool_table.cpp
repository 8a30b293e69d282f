#include "testkit/spool_table.hpp"

namespace testkit {

SpoolContents read_spool(const SqliteFile& spool) {
  SpoolContents contents;
  bool has_table = false;
  spool.for_each_row("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'messages'",
                     [&](sqlite3_stmt* row) {
                       contents.schema = SqliteFile::text(row, 0);
                       has_table = true;
                     });
  if (!has_table) return contents;
  spool.for_each_row(
      "SELECT id, from_id, body, created_at, ttl_seconds, delivered FROM messages ORDER BY id",
      [&](sqlite3_stmt* row) {
        contents.rows.push_back(SpoolRow{sqlite3_column_int64(row, 0), SqliteFile::text(row, 1),
                                         SqliteFile::text(row, 2), sqlite3_column_int64(row, 3),
                                         sqlite3_column_int64(row, 4),
                                         sqlite3_column_int64(row, 5)});
      });
  return contents;
}

}  // namespace testkit
