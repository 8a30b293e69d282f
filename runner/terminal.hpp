// What the runner asks of the console it reports to.
#pragma once

namespace runner {

// Whether the program's standard output is a terminal (a console on Windows), where colour
// codes are shown rather than stored.
bool stdout_is_terminal();

}  // namespace runner
