// fake_kez's access to an agent's spool database, outside the real tool.
#pragma once

#include <filesystem>
#include <string_view>

#include "tests/faults/invocation_record.hpp"

namespace faults {

// The `messages` table of the existing database at `path`: its statement
// from sqlite_master and every row in id order. Opens it read-only and never
// creates it. Throws std::runtime_error naming the path and SQLite's message.
SpoolContents read_spool(const std::filesystem::path& path);

// Runs `sql` on the existing database at `path` (never creating it). Throws
// std::runtime_error naming the path and SQLite's message.
void execute_on_spool(const std::filesystem::path& path, std::string_view sql);

}  // namespace faults
