// A perch's spool database as the tests outside the suite read it, apart from
// kez's own access to it (kez/spool.*) and the one-file suite's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/sqlite_file.hpp"

namespace testkit {

// One row of a spool's `messages` table, every column as stored.
struct SpoolRow {
  std::int64_t id = 0;
  std::string from_id;
  std::string body;
  std::int64_t created_at = 0;
  std::int64_t ttl_seconds = 0;
  std::int64_t delivered = 0;  // 1 once shown; kez never writes another value

  bool operator==(const SpoolRow&) const = default;
};

// The rows of the `messages` table of `spool`, in id order; none when the
// database has no such table yet (no message was ever delivered to it).
// Throws as SqliteFile::for_each_row does.
std::vector<SpoolRow> read_spool_rows(const SqliteFile& spool);

}  // namespace testkit
