#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace testkit {

// One entry of a directory tree: its kind and, for a regular file, its bytes
// (for a symbolic link, its target).
struct TreeEntry {
  enum class Kind { directory, file, symlink, other };
  Kind kind = Kind::other;
  std::string bytes;

  bool operator==(const TreeEntry&) const = default;
};

// Every path below `root` (relative to it, `root` itself excluded) with its
// entry. Symbolic links are recorded, never followed. Throws
// std::filesystem::filesystem_error or std::system_error naming the path
// that could not be listed or read.
using FileTree = std::map<std::string, TreeEntry>;
FileTree snapshot_tree(const std::filesystem::path& root);

// The differences between two snapshots, one line per path ("added x",
// "removed x", "changed x: 3 bytes -> 5 bytes"); empty when they are equal.
std::string describe_tree_changes(const FileTree& before, const FileTree& after);

}  // namespace testkit
