// A stand-in for kez that reports what it was given instead of acting on it: its arguments,
// its stdin, the four environment entries the suite sets, and whether its environment block
// came sorted as Windows requires. Before that it writes more to stderr than a pipe holds, so
// a launcher that reads stdout and stderr one after the other never sees the report.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, 32768);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return L"<unset>";
  return std::wstring(value, length);
}

// "yes" when the block's names ascend, compared case-insensitively and ordinally; else "no"
// and the first pair out of order. Wine appends entries of its own to every process's block,
// from WINEDATADIR on; the check stops there.
std::wstring environment_sorted() {
  const wchar_t* block = GetEnvironmentStringsW();
  std::wstring previous;
  std::wstring sorted = L"yes";
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    std::wstring name(entry);
    name = name.substr(0, name.find(L'=', 1));
    if (name == L"WINEDATADIR") break;
    if (!previous.empty() &&
        CompareStringOrdinal(previous.data(), static_cast<int>(previous.size()), name.data(),
                             static_cast<int>(name.size()), TRUE) == CSTR_GREATER_THAN &&
        sorted == L"yes") {
      sorted = L"no: " + previous + L" before " + name;
    }
    previous = name;
  }
  FreeEnvironmentStringsW(const_cast<wchar_t*>(block));
  return sorted;
}

void write_all(HANDLE handle, const std::string& bytes) {
  DWORD written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += written) {
    if (!WriteFile(handle, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &written,
                   nullptr)) {
      ExitProcess(3);
    }
  }
}

std::string narrow(const std::wstring& wide) {
  std::string text;
  for (const wchar_t c : wide) text += c < 0x80 ? static_cast<char>(c) : '?';
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  write_all(GetStdHandle(STD_ERROR_HANDLE), std::string(256 * 1024, 'e') + "\n");

  std::string input;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    input.append(buffer, got);
  }
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += (i > 1 ? "|" : "") + std::string(argv[i]);
  const std::wstring home = variable(L"HOME");
  std::string report = "args=" + arguments + "\nstdin=" + input + "\n";
  report += "KEZ_SESSION_ID=" + narrow(variable(L"KEZ_SESSION_ID")) + "\n";
  report += std::string("USERPROFILE is HOME: ") +
            (variable(L"USERPROFILE") == home ? "yes" : "no") + "\n";
  report += std::string("ZEB_HOME is HOME\\.zeb: ") +
            (variable(L"ZEB_HOME") == home + L"\\.zeb" ? "yes" : "no") + "\n";
  report += "environment sorted: " + narrow(environment_sorted()) + "\n";
  write_all(GetStdHandle(STD_OUTPUT_HANDLE), report);
  return 0;
}
