// fake_kez's access to an agent's spool database, outside the real tool.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "testkit/spool_table.hpp"

namespace faults {

// The rows of the existing database at `path` (testkit::read_spool_rows),
// opened read-only: never created. Throws std::runtime_error naming the path
// and SQLite's message.
std::vector<testkit::SpoolRow> read_spool(const std::filesystem::path& path);

// Runs `sql` on the existing database at `path` (never creating it). Throws
// std::runtime_error naming the path and SQLite's message.
void execute_on_spool(const std::filesystem::path& path, std::string_view sql);

}  // namespace faults
