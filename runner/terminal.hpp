// What the runner asks of the console it reports to.
#pragma once

namespace runner {

// Whether the program's standard output is a terminal (a console on Windows) that shows
// colour codes rather than storing them; on Windows the console is asked to process them.
bool stdout_is_terminal();

}  // namespace runner
