/*
 * Answers yes to both questions, so POSIX builds count links, FIFOs and size-limited runs as
 * available.
 */
#include "scenario/system_files.hpp"

namespace scenario {

bool system_makes_links_and_fifos() {
  return true;
}

bool system_limits_file_size() {
  return true;
}

}  // namespace scenario
