#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kez {

// What lies at a path, the path itself (a symbolic link is not followed).
struct EntryStatus {
  enum class Kind { regular, directory, symlink, other };
  Kind kind = Kind::other;
  // Permission bits (0777 and the set-id and sticky bits).
  unsigned permissions = 0;
  // Last modification, in nanoseconds since the Unix epoch.
  std::int64_t modified_ns = 0;
};

// The status of the entry `path`; empty when nothing lies there or it cannot be told.
std::optional<EntryStatus> entry_status(const std::string& path);

// Whether `path` names an existing directory, following symbolic links.
bool is_directory(const std::string& path);

// Removes the entry `path` unless it is a directory (a symbolic link itself is removed);
// one already gone is no error. Throws RuntimeFailure naming the path otherwise.
void remove_entry(const std::string& path);

}  // namespace kez
