/*
 * Implements the same helpers with the Windows C runtime and the Win32 API. Paths are converted to
 * wide strings first, so they do not depend on the ANSI code page. What Windows lacks is announced
 * by the false constants, which tests check before calling helpers that would throw.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <stdexcept>

#include "platform/windows_handle.hpp"
#include "platform/windows_text.hpp"
#include "test_support.hpp"

namespace kez::testing {

int input_fd(const TempDir& dir, const std::string& content) {
  static int counter = 0;
  std::string path = dir / ("input-" + std::to_string(++counter));
  write_file(path, content);
  // Binary mode keeps the runtime from translating line ends and from taking Ctrl-Z as the end of
  // the file.
  int fd = ::_wopen(to_wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

int output_fd(const std::string& path) {
  int fd =
      ::_wopen(to_wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
  if (fd < 0) throw std::runtime_error("cannot open " + path + " for writing");
  return fd;
}

PipeEnds make_pipe() {
  int fds[2];
  // Asks for a 64 KiB buffer; the flags apply to both ends at once, so no second step is needed.
  if (::_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) != 0) {
    throw std::runtime_error("cannot make a pipe");
  }
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void ignore_broken_pipe_signal() {}

const bool k_has_fifos = false;

void make_fifo(const std::string& path) {
  throw std::runtime_error("no FIFO can be made at " + path + ": Windows has none");
}

const bool k_has_permission_bits = false;

unsigned permission_bits(const std::string& path) {
  throw std::runtime_error("no permission bits to read at " + path + " on Windows");
}

unsigned set_umask(unsigned) {
  throw std::runtime_error("no umask on Windows");
}

// Asks the system for its wording instead of fixing an English text. The code is the one for a
// missing directory, not for a missing file.
const std::string k_missing_directory_text = describe_windows_error(ERROR_PATH_NOT_FOUND);

void set_modified_time(const std::string& path, std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  // The reparse-point flag opens a link itself instead of its target, and backup semantics are
  // required to open a directory.
  const Handle link(
      CreateFileW(to_wide(path).c_str(), FILE_WRITE_ATTRIBUTES, k_share_all, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!link.valid()) throw std::runtime_error("cannot open " + path);
  // FILETIME counts 100 ns from 1601, 11644473600 s before the Unix epoch.
  const auto ticks = static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100 +
      11644473600ull * 10000000ull);
  // The low half comes first. One second after the Unix epoch is 116444736010000000 ticks before
  // the split.
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The null pointers leave the creation and access times as they are.
  if (!SetFileTime(link.get(), nullptr, nullptr, &time)) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  // Named so that the buffer outlives the call below, which gets only a pointer to it.
  const std::wstring wide_value = value ? to_wide(*value) : std::wstring();
  // A null value removes the variable. Windows reports an error when it was not set, so failures
  // are ignored when removing.
  if (!SetEnvironmentVariableW(to_wide(name).c_str(), value ? wide_value.c_str() : nullptr) &&
      value) {
    throw std::runtime_error("cannot set " + name);
  }
}

}  // namespace kez::testing
