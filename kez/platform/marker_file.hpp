#pragma once

#include <string>

namespace kez {

// Creates the empty marker file `path`; an existing regular file is kept as it is
// (idempotent, so concurrent kez processes may all create it). Never follows a symbolic link
// and never waits on a FIFO or a device. Throws RuntimeFailure naming the path when the marker
// cannot be created or what lies there is not a regular file.
void create_marker(const std::string& path);

// Removes the marker `path` (whatever kind of entry other than a directory lies there; a
// symbolic link is removed, not followed); one already gone is no error (idempotent). Throws
// RuntimeFailure naming the path for any other failure.
void remove_marker(const std::string& path);

}  // namespace kez
