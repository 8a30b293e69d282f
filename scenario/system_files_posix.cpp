#include "scenario/system_files.hpp"

namespace scenario {

bool system_makes_links_and_fifos() {
  return true;
}

}  // namespace scenario
