/*
 * Inspects and removes entries through Win32 calls; entry_status takes attributes, type and time
 * from one open handle, so they all describe the same entry.
 */
#include "errors.hpp"
#include "platform/file_entry.hpp"
#include "platform/windows_handle.hpp"
#include "platform/windows_text.hpp"

namespace kez {

std::optional<EntryStatus> entry_status(const std::string& path) {
  const Handle handle = open_entry_itself(path);
  if (!handle.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  EntryStatus status;
  // Tested before the directory bit because a junction or directory link carries both attributes.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    status.kind = EntryStatus::Kind::symlink;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    status.kind = EntryStatus::Kind::directory;
  } else if (GetFileType(handle.get()) == FILE_TYPE_DISK) {
    status.kind = EntryStatus::Kind::regular;
  }
  // Windows keeps access in lists, not bits; the read-only attribute is the one bit it has.
  status.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  status.modified_ns = unix_time_ns(info.ftLastWriteTime);
  return status;
}

bool is_directory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would count
  // as a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void remove_entry(const std::string& path) {
  if (DeleteFileW(to_wide(path).c_str())) return;
  // Read straight away, before another call can replace it.
  const DWORD error = GetLastError();
  if (!is_missing(error)) throw_windows_error("remove", path, error);
}

}  // namespace kez
