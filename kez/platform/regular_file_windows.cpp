#include <fcntl.h>

#include "file_io.hpp"
#include "platform/regular_file_open.hpp"
#include "platform/windows_handle.hpp"
#include "platform/windows_text.hpp"

namespace kez {

// Opens `path` when it is a regular file; `file` says why not otherwise. A reparse point is
// opened as itself, and so refused, never followed.
UniqueFd open_regular_file(const std::string& path, std::size_t cap, RegularFile& file) {
  // No security attributes: the handle is not inheritable.
  Handle handle(CreateFileW(to_wide(path).c_str(), GENERIC_READ, k_share_all, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    if (is_missing(error)) {
      file.state = RegularFile::State::missing;
    } else {
      file = refused_file(path, "open", describe_windows_error(error));
    }
    return UniqueFd();
  }
  if (!is_regular_file(handle.get())) {
    file = refused_file(path, "open", describe_kind(handle.get()));
    return UniqueFd();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) {
    file = refused_file(path, "stat", describe_windows_error(GetLastError()));
    return UniqueFd();
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > cap) {
    file = oversized_file(path, size, cap);
    return UniqueFd();
  }
  file.state = RegularFile::State::read;
  file.modified_ns = unix_time_ns(info.ftLastWriteTime);
  return to_descriptor(handle, _O_RDONLY, path);
}

}  // namespace kez
