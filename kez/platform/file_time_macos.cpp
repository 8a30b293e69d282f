#include "platform/file_time.hpp"

namespace kez {

// macOS names POSIX's st_mtim st_mtimespec.
std::int64_t stat_modified_ns(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtimespec.tv_sec) * 1000000000 +
         static_cast<std::int64_t>(info.st_mtimespec.tv_nsec);
}

}  // namespace kez
