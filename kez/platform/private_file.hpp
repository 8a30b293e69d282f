#pragma once

#include <string>
#include <string_view>

namespace kez {

// Files that only their owner may read (mode 0600), created exclusively: never through a
// symbolic link, never by opening something that already lies at the path.

// Creates the empty file `path` with mode 0600; returns true when it created it, false when
// an entry already lies at `path` (which is left untouched, whatever it is). Throws
// RuntimeFailure naming the path for any other failure.
bool create_private_file(const std::string& path);

// Creates `path` with mode 0600 and writes `content` to it; returns false, having written
// nothing, when an entry already lies at `path`. On any other failure the new file is removed
// and RuntimeFailure thrown, naming the path.
bool write_new_private_file(const std::string& path, std::string_view content);

// Renames `from` to `to`, replacing what lies at `to` atomically (a symbolic link there is
// replaced, not followed). Throws RuntimeFailure naming `to`.
void rename_file(const std::string& from, const std::string& to);

}  // namespace kez
