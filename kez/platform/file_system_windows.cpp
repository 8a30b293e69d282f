#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <utility>

#include "errors.hpp"
#include "platform/file_system.hpp"
#include "platform/windows_text.hpp"

namespace kez {
namespace {

constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Owns a handle until it is handed to a C runtime descriptor.
class Handle {
 public:
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(m_handle);
  }
  HANDLE get() const { return m_handle; }
  bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }

 private:
  HANDLE m_handle;
};

// Whether the open `handle` is a plain file on disk: no directory, no reparse point (opened
// as itself), no device, pipe or console.
bool is_regular_file(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return false;
  }
  return (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// A C runtime descriptor that owns `handle` from now on.
UniqueFd to_descriptor(Handle& handle, int flags, const std::string& path) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
  if (fd < 0) throw RuntimeFailure(describe("open", path, "no descriptor left"));
  handle.release();
  return UniqueFd(fd);
}

// What lies at `path` itself, opened without following it (a link is opened as the link);
// an empty handle when nothing lies there or it cannot be opened.
Handle open_entry_itself(const std::wstring& path) {
  return Handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, k_share_all, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Whether the two open handles are the same file.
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

}  // namespace

UniqueFd open_for_reading(const std::string& path) {
  // No security attributes: the handle is not inheritable.
  Handle handle(CreateFileW(to_wide(path).c_str(), GENERIC_READ, k_share_all, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid() || !is_regular_file(handle.get())) return UniqueFd();
  return to_descriptor(handle, _O_RDONLY, path);
}

UniqueFd open_or_create_file(const std::string& path) {
  const std::wstring wide_path = to_wide(path);
  const auto refused = [&] {
    return RuntimeFailure(describe("create", path, "not a regular file"));
  };
  // What lies there before the open, seen as itself. An open for writing may follow a link
  // even when asked not to (Wine's does); it must then have landed on this same file.
  const Handle existing = open_entry_itself(wide_path);
  if (existing.valid() && !is_regular_file(existing.get())) throw refused();
  Handle handle(CreateFileW(wide_path.c_str(), GENERIC_WRITE, k_share_all, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) throw_windows_error("create", path, GetLastError());
  if (!is_regular_file(handle.get())) throw refused();
  if (existing.valid() && !same_file(existing.get(), handle.get())) throw refused();
  return to_descriptor(handle, _O_WRONLY, path);
}

UniqueFd create_new_file(const std::string& path) {
  Handle handle(CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return UniqueFd();
    throw_windows_error("create", path, error);
  }
  return to_descriptor(handle, _O_WRONLY, path);
}

bool remove_file(const std::string& path) {
  if (DeleteFileW(to_wide(path).c_str())) return true;
  const DWORD error = GetLastError();
  if (is_missing(error)) return false;
  throw_windows_error("remove", path, error);
}

void rename_replacing(const std::string& from, const std::string& to) {
  if (!MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw_windows_error("rename", to, GetLastError());
  }
}

bool is_directory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool path_exists(const std::string& path) {
  if (GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  if (is_missing(error)) return false;
  throw_windows_error("stat", path, error);
}

}  // namespace kez
