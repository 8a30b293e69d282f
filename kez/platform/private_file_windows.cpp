#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "errors.hpp"
#include "file_io.hpp"
#include "platform/private_file.hpp"
#include "platform/windows_handle.hpp"
#include "platform/windows_text.hpp"

namespace kez {

namespace {

// Creates `path` anew; an invalid handle when any entry (a reparse point included) already
// lies there. The file takes the access list of its directory, which in a user's profile
// admits only that user and the system. No other process may write it while it is open.
Handle create_exclusively(const std::string& path, DWORD access) {
  Handle handle(CreateFileW(to_wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.valid()) return handle;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return handle;
  throw_windows_error("create", path, error);
}

}  // namespace

bool create_private_file(const std::string& path) {
  return create_exclusively(path, GENERIC_READ | GENERIC_WRITE).valid();
}

bool write_new_private_file(const std::string& path, std::string_view content) {
  Handle handle = create_exclusively(path, GENERIC_WRITE);
  if (!handle.valid()) return false;
  try {
    UniqueFd fd = to_descriptor(handle, _O_WRONLY, path);
    write_fd(fd.get(), content, path);
    if (::close(fd.release()) != 0) throw_system_error("close", path, errno);
  } catch (...) {
    DeleteFileW(to_wide(path).c_str());
    throw;
  }
  return true;
}

void rename_file(const std::string& from, const std::string& to) {
  // A reparse point at `to` is replaced as itself, not followed.
  if (!MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw_windows_error("rename", to, GetLastError());
  }
}

}  // namespace kez
