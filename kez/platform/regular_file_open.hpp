// The system-specific half of reading a regular file (regular_file_posix.cpp,
// regular_file_windows.cpp), and what both halves word alike. regular_file.cpp reads on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "file_io.hpp"
#include "platform/regular_file.hpp"

namespace kez {

// Opens `path` for reading when it is a regular file of at most `cap` bytes, without following
// a link at its last component and without waiting on it; sets `file` to `read` with its
// modification time. Otherwise returns an empty descriptor and `file` says why (missing or
// refused).
UniqueFd open_regular_file(const std::string& path, std::size_t cap, RegularFile& file);

// A refused file whose problem is "<operation> '<path>': <cause>".
RegularFile refused_file(const std::string& path, std::string_view operation,
                         std::string_view cause);

// A file refused for being `size` bytes, over `cap`.
RegularFile oversized_file(const std::string& path, std::uint64_t size, std::size_t cap);

}  // namespace kez
