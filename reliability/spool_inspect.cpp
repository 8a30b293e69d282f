#include "reliability/spool_inspect.hpp"

#include "testkit/sqlite_file.hpp"

namespace reliability {

SpoolState inspect_spool(const std::filesystem::path& path) {
  const testkit::SqliteFile spool(path, SQLITE_OPEN_READWRITE);
  SpoolState state;
  spool.for_each_row("PRAGMA integrity_check", [&](sqlite3_stmt* row) {
    if (!state.integrity.empty()) state.integrity += '\n';
    state.integrity += testkit::SqliteFile::text(row, 0);
  });
  spool.for_each_row(
      "SELECT id, from_id, body, delivered FROM messages ORDER BY id", [&](sqlite3_stmt* row) {
        state.rows.push_back(
            SpoolRow{sqlite3_column_int64(row, 0), testkit::SqliteFile::text(row, 1),
                     testkit::SqliteFile::text(row, 2), sqlite3_column_int64(row, 3) != 0});
      });
  return state;
}

}  // namespace reliability
