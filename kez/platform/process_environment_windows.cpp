#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process_environment.hpp"
#include "platform/windows_text.hpp"

namespace kez {

// The C runtime opens the standard streams in text mode, which would turn "\n" into "\r\n"
// on the way out and end stdin at a Ctrl-Z. Windows has no SIGPIPE: a write to a closed pipe
// already fails (ERROR_NO_DATA, EINVAL to the runtime).
void prepare_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

long current_process_id() {
  return static_cast<long>(GetCurrentProcessId());
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = to_wide(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(length < size ? length : 0);
  return to_utf8(value);
}

std::optional<std::string> home_directory() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    auto home = environment_variable(name);
    if (home && !home->empty()) return home;
  }
  return std::nullopt;
}

const char* home_variable_names() {
  return "HOME or USERPROFILE";
}

}  // namespace kez
