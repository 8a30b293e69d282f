// A stand-in for kez that misbehaves as the environment entry KEZ_STAND_IN_FAULT says:
//   hold-stdout  starts a copy of itself that inherits its stdout and sleeps, then exits 0:
//                the host would wait for that copy before it reads the hook's end;
//   hang         never exits;
//   ignore-stdin closes its stdin unread at once and exits 0 having printed nothing, which is
//                how a sound hook-check with no messages may end.
// The suite must give up on the first two, name the holder by pid and image name, and end
// every process the run started (the job it put the run in is killed); the last must pass. A holder
// that lives 3 s creates the file that KEZ_STAND_IN_SURVIVOR names, if any: proof that it was not
// ended.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// The copy that holds the output: it sleeps, leaves the survivor file if it is still alive
// 3 s later, and sleeps on.
int hold() {
  Sleep(3'000);
  wchar_t survivor[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(L"KEZ_STAND_IN_SURVIVOR", survivor, MAX_PATH + 1);
  if (length > 0 && length <= MAX_PATH) {
    const HANDLE file = CreateFileW(survivor, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  Sleep(120'000);
  return 0;
}

int start_holder() {
  wchar_t self[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return 90;
  std::wstring command_line = L"\"" + std::wstring(self, length) + L"\" --hold";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = nullptr;
  // Only stdout goes to the copy: whatever inheritable handle a process has, its children
  // started with inheritance get, and stdin and stderr came in inheritable too.
  SetHandleInformation(GetStdHandle(STD_INPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(GetStdHandle(STD_ERROR_HANDLE), HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &started)) {
    return 91;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--hold") == 0) return hold();
  wchar_t fault[64];
  const DWORD length = GetEnvironmentVariableW(L"KEZ_STAND_IN_FAULT", fault, 64);
  const std::wstring name = length > 0 && length < 64 ? std::wstring(fault, length) : L"";
  if (name == L"hold-stdout") return start_holder();
  if (name == L"hang") {
    Sleep(INFINITE);
    return 0;
  }
  if (name == L"ignore-stdin") {
    CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
    return 0;
  }
  return 92;  // an unknown fault: every case fails on the status
}
