#include "runner/executable_file.hpp"

namespace runner {

// CreateProcessW starts any regular file that holds a program; whether it does is known only
// by trying, which the run does.
bool may_execute(const std::filesystem::path&) {
  return true;
}

}  // namespace runner
