#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kez {

// What became of reading a file that must be a regular file of kez's own.
struct RegularFile {
  enum class State {
    read,     // `content` holds the whole file
    missing,  // no such file (or a path component is not a directory)
    refused,  // anything else: not a regular file, a symbolic link, too large, an I/O error
  };
  State state = State::missing;
  std::string content;
  // When the file was last modified, in nanoseconds since the Unix epoch; set when read.
  std::int64_t modified_ns = 0;
  // For `refused`: "<operation> '<path>': <cause>", ready for a problem line.
  std::string problem;
};

// Reads the regular file `path` without following a symbolic link in its last component and
// without ever waiting on it (a FIFO or a device is refused, not opened for good), keeping
// at most `cap` bytes: a larger file is refused rather than read. Never throws for a file
// that is missing or unusable; the state says which.
RegularFile read_regular_file(const std::string& path, std::size_t cap);

// The same checks as read_regular_file without reading: `read` (with empty content) when
// `path` is a regular file that could be opened for reading.
RegularFile probe_regular_file(const std::string& path);

}  // namespace kez
