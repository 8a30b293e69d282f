// A directory's files as a report lists them.
#pragma once

#include <filesystem>
#include <string>

namespace runner {

// "kept <directory>:" and then, one line each in byte order of their paths
// relative to it, every entry below it: "  a/b.txt (25 bytes)" for a file,
// "  a/" for a directory, "  a/link -> target" for a symbolic link (never
// followed), "  a/fifo (special file)" for anything else. An empty directory
// reads "kept <directory>: empty"; one that cannot be listed, "kept
// <directory>: cannot list it: <cause>". Ends with a line feed. Never throws
// for what it finds on disk.
std::string describe_kept_directory(const std::filesystem::path& directory);

}  // namespace runner
