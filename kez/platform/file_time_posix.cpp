/*
 * Folds stat's st_mtim into one 64-bit nanosecond count, widening before it multiplies.
 */
#include "platform/file_time.hpp"

namespace kez {

std::int64_t stat_modified_ns(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
         static_cast<std::int64_t>(info.st_mtim.tv_nsec);
}

}  // namespace kez
