/*
 * Lists a directory with opendir and readdir; the stream is closed on every way out, exceptions
 * included.
 */
#include <dirent.h>

#include <memory>
#include <string_view>

#include "platform/directory_listing.hpp"

namespace kez {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
  UniqueDir dir(::opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Copied at once, since the next readdir may overwrite the entry.
    names.emplace_back(name);
  }
  return names;
}

}  // namespace kez
