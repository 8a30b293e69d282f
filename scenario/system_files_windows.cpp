/*
 * Answers no to both questions, so Windows builds count none of these as available.
 */
#include "scenario/system_files.hpp"

namespace scenario {

bool system_makes_links_and_fifos() {
  return false;
}

bool system_limits_file_size() {
  return false;
}

}  // namespace scenario
