// Replacing a file's contents all at once.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// Writes `contents` to a new temporary file beside `path`, syncs it and
// renames it over `path`, so readers see the old file or the whole new one.
// On failure throws std::runtime_error naming the operation, the path and the
// cause, and leaves no temporary file behind. The file gets mode 0666 less
// the umask, like any file the program creates.
void replace_file(const std::string& path, std::string_view contents);

}  // namespace runner
