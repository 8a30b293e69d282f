// Whether a file can be started as a program, as each system decides it.
#pragma once

#include <filesystem>

namespace runner {

// Whether this process may start the regular file at `path` as a program: on
// POSIX when it may execute it (its execute permission, as access(X_OK)
// answers for this process); on Windows always, a program there needing no
// such permission of its own.
bool may_execute(const std::filesystem::path& path);

}  // namespace runner
