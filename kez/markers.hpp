#pragma once

#include <string>

namespace kez {

// Creates the empty marker file `path`; an existing marker is kept as it is (idempotent, so
// concurrent kez processes may all create it). Throws RuntimeFailure naming the path.
void create_marker(const std::string& path);

// Removes the marker file `path`; a marker that is already gone is no error (idempotent).
// Throws RuntimeFailure naming the path for any other failure.
void remove_marker(const std::string& path);

}  // namespace kez
