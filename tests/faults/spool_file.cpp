/*
 * Wraps SQLite access to a spool file: each call opens the database through a temporary object
 * that lives for that call alone.
 */
#include "tests/faults/spool_file.hpp"

#include "testkit/sqlite_file.hpp"

namespace faults {

std::vector<testkit::SpoolRow> read_spool(const std::filesystem::path& path) {
  return testkit::read_spool_rows(testkit::SqliteFile(path, SQLITE_OPEN_READONLY));
}

void execute_on_spool(const std::filesystem::path& path, std::string_view sql) {
  testkit::SqliteFile(path, SQLITE_OPEN_READWRITE).execute(sql);
}

}  // namespace faults
