/*
 * Relies on isatty, so a pipe or regular file gives false.
 */
#include <unistd.h>

#include "runner/terminal.hpp"

namespace runner {

bool stdout_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace runner
