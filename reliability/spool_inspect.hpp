#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/spool_table.hpp"

namespace reliability {

using testkit::SpoolRow;

// What a spool database holds, read while no kez runs on it.
struct SpoolState {
  std::string integrity;       // the rows of PRAGMA integrity_check joined by '\n': "ok" when sound
  std::vector<SpoolRow> rows;  // in id order
};

// Opens `path` (which must exist), runs PRAGMA integrity_check and reads every row. Throws
// std::runtime_error naming the operation, the path and SQLite's message.
SpoolState inspect_spool(const std::filesystem::path& path);

}  // namespace reliability
