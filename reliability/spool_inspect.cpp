/*
 * Reads a spool database into a SpoolState over one connection: first the integrity report, its
 * rows joined by newlines, then the stored message rows.
 */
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
  state.rows = testkit::read_spool_rows(spool);
  return state;
}

}  // namespace reliability
