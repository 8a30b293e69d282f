#include <windows.h>

#include "runner/terminal.hpp"

namespace runner {

// A console handle answers GetConsoleMode; a pipe or a file does not. The console shows
// colour codes once it processes escape sequences, which Windows 10 and later do on request.
bool stdout_is_terminal() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(output, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace runner
