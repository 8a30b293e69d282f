// fake_kez's access to an agent's spool database, outside the real tool.
#pragma once

#include <filesystem>
#include <string_view>

#include "testkit/spool_table.hpp"

namespace faults {

// The `messages` table of the existing database at `path` (testkit::read_spool),
// opened read-only: never created. Throws std::runtime_error naming the path
// and SQLite's message.
testkit::SpoolContents read_spool(const std::filesystem::path& path);

// Runs `sql` on the existing database at `path` (never creating it). Throws
// std::runtime_error naming the path and SQLite's message.
void execute_on_spool(const std::filesystem::path& path, std::string_view sql);

}  // namespace faults
