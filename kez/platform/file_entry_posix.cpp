/*
 * Inspects and removes entries with lstat, stat and unlink; only is_directory follows a final
 * symbolic link.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.hpp"
#include "platform/file_entry.hpp"
#include "platform/file_time.hpp"

namespace kez {

std::optional<EntryStatus> entry_status(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  // The kind starts as `other`, which FIFOs, sockets and devices keep.
  EntryStatus status;
  if (S_ISREG(info.st_mode)) {
    status.kind = EntryStatus::Kind::regular;
  } else if (S_ISDIR(info.st_mode)) {
    status.kind = EntryStatus::Kind::directory;
  } else if (S_ISLNK(info.st_mode)) {
    status.kind = EntryStatus::Kind::symlink;
  }
  // The mask drops the file type bits: 0100644 becomes 0644.
  status.permissions = static_cast<unsigned>(info.st_mode & 07777);
  status.modified_ns = stat_modified_ns(info);
  return status;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void remove_entry(const std::string& path) {
  // ENOENT means the entry is already gone, which is the result wanted.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_system_error("remove", path, errno);
}

}  // namespace kez
