/*
 * Inspects open file handles and hands them over to the C runtime. The questions are put to the
 * handle and not to a path, so an answer holds for the object that was opened even if its name
 * changes meanwhile. Both kind checks ask GetFileType first and look at the attributes just for
 * disk objects. A query that fails counts as not regular, or as not the same file.
 */
#include "platform/windows_handle.hpp"

#include <fcntl.h>
#include <io.h>

#include "errors.hpp"
#include "platform/windows_text.hpp"

namespace kez {

namespace {

DWORD attributes_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    // This value has every bit set, so callers compare with it before testing single bits;
    // otherwise a failed query would pass for a reparse point.
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.FileAttributes;
}

}  // namespace

bool is_regular_file(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  const DWORD attributes = attributes_of(handle);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

std::string describe_kind(HANDLE handle) {
  switch (GetFileType(handle)) {
    case FILE_TYPE_PIPE:
      return "a pipe, not a regular file";
    case FILE_TYPE_CHAR:
      return "a device, not a regular file";
    case FILE_TYPE_DISK:
      break;
    default:
      return "not a regular file";
  }
  const DWORD attributes = attributes_of(handle);
  if (attributes == INVALID_FILE_ATTRIBUTES) return "not a regular file";
  // A link to a directory can carry both attributes, so this test comes first.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a symbolic link, not a regular file";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a directory, not a regular file";
  return "not a regular file";
}

Handle open_entry_itself(const std::string& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS, CreateFileW cannot open a directory.
  return Handle(CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES, k_share_all, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::int64_t unix_time_ns(const FILETIME& time) {
  // FILETIME counts 100 ns intervals since 1601-01-01.
  constexpr std::int64_t k_unix_epoch_ticks = 116444736000000000;
  // The low half is unsigned, so widening it leaves the high half intact. For example,
  // 116444736010000000 ticks are 10000000 past the epoch, which gives 1000000000 ns, one second.
  const std::int64_t ticks =
      (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (ticks - k_unix_epoch_ticks) * 100;
}

UniqueFd to_descriptor(Handle& handle, int flags, const std::string& path) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
  if (fd < 0) throw RuntimeFailure(describe("open", path, "no descriptor left"));
  // From here the descriptor closes the handle. Releasing it before the check above would leak it
  // on failure; as it is, the caller's Handle still owns it when this throws.
  handle.release();
  return UniqueFd(fd);
}

}  // namespace kez
