// What fake_kez saw and did in one invocation, as it records it for the tests
// that check the suite's launcher and fixtures. One record is one CBOR file in
// the record directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testkit/file_tree.hpp"
#include "testkit/spool_table.hpp"

namespace faults {

struct InvocationRecord {
  std::vector<std::string> argv;         // argv[0] included
  std::string stdin_bytes;               // everything read up to end of file
  std::vector<std::string> environment;  // "NAME=VALUE" entries in `environ` order
  std::string working_dir;               // getcwd() at start
  std::int64_t parent_pid = 0;           // getppid() at start
  std::vector<int> open_fds;             // descriptors open at start, ascending
  std::string home;                      // $HOME at start; empty when unset
  testkit::FileTree home_tree;           // everything under $HOME at start
  // The rows of each "spool.db" of home_tree by its path, as the tool found them.
  std::map<std::string, std::vector<testkit::SpoolRow>> spools;
  std::int64_t started_wall_ns = 0;       // CLOCK_REALTIME at entry
  std::int64_t started_monotonic_ns = 0;  // CLOCK_MONOTONIC at entry
  std::int64_t ended_monotonic_ns = 0;    // CLOCK_MONOTONIC once stdout and stderr are written
  // What it wrote to stdout and stderr itself; kez, handed a call whole,
  // prints its own, which is not here.
  std::string stdout_bytes;
  std::string stderr_bytes;
  int exit_code = 0;  // what it exited with (or the signal it raised)

  // The value of environment entry `name`, or nothing when there is none.
  // The first entry counts; use environment_count to rule out duplicates.
  std::optional<std::string> environment_value(std::string_view name) const;
  // How many entries set `name`.
  std::size_t environment_count(std::string_view name) const;
  // argv[1], or "" when there is none.
  std::string subcommand() const;
};

// Writes `record` to `file` (created or truncated). Throws on failure.
void save_record(const InvocationRecord& record, const std::filesystem::path& file);

// Reads one record. Throws when the file cannot be read or is not a record.
InvocationRecord load_record(const std::filesystem::path& file);

// Every record ("*.cbor") in `directory`, ordered by start time. Throws like
// load_record.
std::vector<InvocationRecord> load_records(const std::filesystem::path& directory);

}  // namespace faults
