/*
 * Lists a directory through a Win32 wildcard search, converting names to UTF-8.
 */
#include <windows.h>

#include <memory>

#include "platform/directory_listing.hpp"
#include "platform/windows_text.hpp"

namespace kez {
namespace {

struct FindCloser {
  void operator()(HANDLE find) const { FindClose(find); }
};
using UniqueFind = std::unique_ptr<void, FindCloser>;

}  // namespace

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
  WIN32_FIND_DATAW entry{};
  const std::wstring pattern = to_wide(path) + L"\\*";
  HANDLE raw =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  // Checked before wrapping: INVALID_HANDLE_VALUE is not null, so unique_ptr would hand it to
  // FindClose.
  if (raw == INVALID_HANDLE_VALUE) return std::nullopt;
  UniqueFind find(raw);
  std::vector<std::string> names;
  // The opening call already filled `entry`, so it is used before FindNextFileW overwrites it.
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(to_utf8(name));
  } while (FindNextFileW(find.get(), &entry));
  return names;
}

}  // namespace kez
