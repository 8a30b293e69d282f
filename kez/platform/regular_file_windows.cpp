#include <fcntl.h>

#include "errors.hpp"
#include "file_io.hpp"
#include "platform/regular_file.hpp"
#include "platform/windows_handle.hpp"
#include "platform/windows_text.hpp"

namespace kez {

namespace {

RegularFile refuse(const std::string& path, std::string_view operation, std::string_view cause) {
  RegularFile file;
  file.state = RegularFile::State::refused;
  file.problem = describe(operation, path, cause);
  return file;
}

// Opens `path` when it is a regular file; `file` says why not otherwise. A reparse point is
// opened as itself, and so refused, never followed.
UniqueFd open_regular(const std::string& path, std::size_t cap, RegularFile& file) {
  // No security attributes: the handle is not inheritable.
  Handle handle(CreateFileW(to_wide(path).c_str(), GENERIC_READ, k_share_all, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    if (is_missing(error)) {
      file.state = RegularFile::State::missing;
    } else {
      file = refuse(path, "open", describe_windows_error(error));
    }
    return UniqueFd();
  }
  if (!is_regular_file(handle.get())) {
    file = refuse(path, "open", describe_kind(handle.get()));
    return UniqueFd();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) {
    file = refuse(path, "stat", describe_windows_error(GetLastError()));
    return UniqueFd();
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > cap) {
    file = refuse(path, "read",
                  "file of " + std::to_string(size) + " bytes is over the limit of " +
                      std::to_string(cap) + " bytes");
    return UniqueFd();
  }
  file.state = RegularFile::State::read;
  file.modified_ns = unix_time_ns(info.ftLastWriteTime);
  return to_descriptor(handle, _O_RDONLY, path);
}

}  // namespace

RegularFile read_regular_file(const std::string& path, std::size_t cap) {
  RegularFile file;
  UniqueFd fd = open_regular(path, cap, file);
  if (!fd.valid()) return file;
  try {
    ReadResult got = read_fd(fd.get(), cap, path);
    // The file grew past the cap after it was measured.
    if (got.over_limit) {
      return refuse(path, "read", "file is over the limit of " + std::to_string(cap) + " bytes");
    }
    file.content = std::move(got.data);
  } catch (const RuntimeFailure& error) {
    RegularFile failed;
    failed.state = RegularFile::State::refused;
    failed.problem = error.what();
    return failed;
  }
  return file;
}

RegularFile probe_regular_file(const std::string& path) {
  RegularFile file;
  open_regular(path, static_cast<std::size_t>(-1), file);
  return file;
}

}  // namespace kez
