/*
 * Copies a spool's messages into plain rows with two queries on one connection: the first asks the
 * schema whether the table exists, so that a spool without it gives an empty result instead of a
 * prepare error.
 */
#include "testkit/spool_table.hpp"

namespace testkit {

std::vector<SpoolRow> read_spool_rows(const SqliteFile& spool) {
  bool has_table = false;
  spool.for_each_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messages'",
                     [&](sqlite3_stmt*) { has_table = true; });
  std::vector<SpoolRow> rows;
  if (!has_table) return rows;
  spool.for_each_row(
      "SELECT id, from_id, body, created_at, ttl_seconds, delivered FROM messages ORDER BY id",
      [&](sqlite3_stmt* row) {
        // The column numbers follow the order of the SELECT list above, so the two must change
        // together.
        rows.push_back(SpoolRow{sqlite3_column_int64(row, 0), SqliteFile::text(row, 1),
                                SqliteFile::text(row, 2), sqlite3_column_int64(row, 3),
                                sqlite3_column_int64(row, 4), sqlite3_column_int64(row, 5)});
      });
  return rows;
}

}  // namespace testkit
