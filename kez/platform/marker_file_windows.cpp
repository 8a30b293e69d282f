#include "errors.hpp"
#include "platform/marker_file.hpp"
#include "platform/windows_handle.hpp"
#include "platform/windows_text.hpp"

namespace kez {

void create_marker(const std::string& path) {
  const auto refused = [&] {
    return RuntimeFailure(describe("create", path, "something other than a regular file is there"));
  };
  // What lies there before the open, seen as itself. An open may follow a link even when
  // asked not to (Wine's does); it must then have landed on this same file.
  const Handle existing = open_entry_itself(path);
  if (existing.valid() && !is_regular_file(existing.get())) throw refused();
  // Creating needs no write access, and an existing marker kez may not write is still one.
  Handle handle(CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES, k_share_all, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
  if (!handle.valid()) throw_windows_error("create", path, GetLastError());
  if (!is_regular_file(handle.get())) throw refused();
  if (existing.valid() && !same_file(existing.get(), handle.get())) throw refused();
}

void remove_marker(const std::string& path) {
  if (DeleteFileW(to_wide(path).c_str())) return;
  const DWORD error = GetLastError();
  if (!is_missing(error)) throw_windows_error("remove", path, error);
}

}  // namespace kez
