/*
 * Asks access(2), which follows symbolic links; any error counts as not executable.
 */
#include <unistd.h>

#include "runner/executable_file.hpp"

namespace runner {

bool may_execute(const std::filesystem::path& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace runner
