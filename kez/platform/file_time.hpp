// A file's last-modified time as the system's stat gives it.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace kez {

// The last modification recorded in `info`, in nanoseconds since the Unix epoch.
std::int64_t stat_modified_ns(const struct stat& info);

}  // namespace kez
