// The file operations kez needs from the system. Paths are UTF-8. Every descriptor is kept
// from child processes (close-on-exec, or not inheritable on Windows). On Windows, where a
// file kez reads or keeps must be a regular file, a reparse point (a symbolic link, a
// junction) in the last component of a path is refused rather than followed.
#pragma once

#include <string>

#include "file_io.hpp"

namespace kez {

// Opens the file `path` for reading. Returns an empty UniqueFd when nothing lies there or it
// cannot be opened (on Windows also when it is not a regular file).
UniqueFd open_for_reading(const std::string& path);

// Creates the file `path` for writing; an existing file is opened as it is (not truncated).
// Throws RuntimeFailure naming the path when it cannot (on Windows also when what lies there
// is not a regular file).
UniqueFd open_or_create_file(const std::string& path);

// Creates the new file `path` for writing. Returns an empty UniqueFd, having created nothing,
// when any entry already lies at `path` (a link included); throws RuntimeFailure naming the
// path for any other failure.
UniqueFd create_new_file(const std::string& path);

// Removes the file `path` (a link itself, never its target); returns false when nothing lay
// there. Throws RuntimeFailure naming the path for any other failure.
bool remove_file(const std::string& path);

// Renames `from` to `to`, replacing what lies at `to` atomically and durably where the
// system can. Throws RuntimeFailure naming `to`; `from` is left in place.
void rename_replacing(const std::string& from, const std::string& to);

// Whether `path` names an existing directory.
bool is_directory(const std::string& path);

// Whether anything lies at `path`. Throws RuntimeFailure when that cannot be told (other
// than a missing entry or a missing parent directory).
bool path_exists(const std::string& path);

}  // namespace kez
