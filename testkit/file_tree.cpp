/*
 * Takes a snapshot of a directory tree in memory and reports how two snapshots differ.
 * snapshot_tree walks the tree and loads regular files whole through read_file;
 * describe_tree_changes then works on the two maps alone, so the disk may change between the
 * calls.
 */
#include "testkit/file_tree.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "testkit/unique_fd.hpp"

namespace testkit {

namespace {

// Reads until end of file, since one read may return less than the file holds. O_NOFOLLOW makes
// the open fail if a symbolic link has taken the file's place since it was classified.
std::string read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    throw std::system_error(errno, std::generic_category(), "open '" + path.string() + "'");
  }
  std::string bytes;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "read '" + path.string() + "'");
    }
  }
}

std::string describe_entry(const TreeEntry& entry) {
  switch (entry.kind) {
    case TreeEntry::Kind::directory:
      return "directory";
    case TreeEntry::Kind::file:
      return std::to_string(entry.bytes.size()) + " bytes";
    case TreeEntry::Kind::symlink:
      return "symlink to '" + entry.bytes + "'";
    case TreeEntry::Kind::other:
      break;
  }
  return "special file";
}

}  // namespace

FileTree snapshot_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  FileTree tree;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
    TreeEntry entry;
    // symlink_status judges the entry itself; status would report a link's target instead.
    const fs::file_status status = item.symlink_status();
    if (fs::is_symlink(status)) {
      entry.kind = TreeEntry::Kind::symlink;
      entry.bytes = fs::read_symlink(item.path()).string();
    } else if (fs::is_directory(status)) {
      entry.kind = TreeEntry::Kind::directory;
    } else if (fs::is_regular_file(status)) {
      // Other kinds, such as a FIFO, keep Kind::other and are not opened, as opening a FIFO can
      // block.
      entry.kind = TreeEntry::Kind::file;
      entry.bytes = read_file(item.path());
    }
    tree.emplace(item.path().lexically_relative(root).string(), std::move(entry));
  }
  return tree;
}

// Goes through `before` for removed and changed paths, then through `after` for added ones, so
// additions come last. Entries compare by kind and bytes, so "abc" turned into "abd" still gives a
// line, "3 bytes -> 3 bytes".
std::string describe_tree_changes(const FileTree& before, const FileTree& after) {
  std::string changes;
  for (const auto& [path, entry] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      changes += "removed " + path + "\n";
    } else if (!(found->second == entry)) {
      changes += "changed " + path + ": " + describe_entry(entry) + " -> " +
                 describe_entry(found->second) + "\n";
    }
  }
  for (const auto& [path, entry] : after) {
    if (!before.contains(path)) {
      changes += "added " + path + " (" + describe_entry(entry) + ")\n";
    }
  }
  return changes;
}

}  // namespace testkit
