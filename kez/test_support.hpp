#pragma once

// Helpers shared by kez's unit tests.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "file_io.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/windows_text.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace kez::testing {

// A new directory under the system's temporary directory, deleted with its tree when destroyed.
class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    std::mt19937_64 generator(seed());
    const auto parent = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto path = parent / ("kez-test-" + std::to_string(generator() % 1000000000));
      if (std::filesystem::create_directory(path)) {
        m_path = path.generic_string();
        return;
      }
    }
    throw std::runtime_error("cannot create a directory in " + parent.string());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// `utf8` as a path; kez's paths are UTF-8 on every system, the narrow C++ library's are in
// the ANSI code page on Windows.
inline std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(fs_path(path).parent_path());
  std::ofstream out(fs_path(path), std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool exists(const std::string& path) {
  return std::filesystem::exists(fs_path(path));
}

// An fd reading `content` from its start: a file in `dir`, opened read-only.
inline int input_fd(const TempDir& dir, const std::string& content) {
  static int counter = 0;
  std::string path = dir / ("input-" + std::to_string(++counter));
  write_file(path, content);
#ifdef _WIN32
  int fd = ::_wopen(to_wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

// A descriptor writing to `path`, which is created or truncated.
inline int output_fd(const std::string& path) {
#ifdef _WIN32
  int fd =
      ::_wopen(to_wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
#else
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
  if (fd < 0) throw std::runtime_error("cannot open " + path + " for writing");
  return fd;
}

// The two ends of a new pipe, neither inherited by a child process.
struct PipeEnds {
  UniqueFd read_end;
  UniqueFd write_end;
};

inline PipeEnds make_pipe() {
  int fds[2];
#ifdef _WIN32
  if (::_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) != 0)
    throw std::runtime_error("cannot make a pipe");
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
#endif
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Makes a write to a pipe whose reader is gone fail instead of ending the process (POSIX's
// SIGPIPE; on Windows such a write always just fails).
inline void ignore_broken_pipe_signal() {
#ifndef _WIN32
  ::signal(SIGPIPE, SIG_IGN);
#endif
}

// Whether the file system has FIFOs (POSIX only); make_fifo creates one at `path`.
#ifdef _WIN32
constexpr bool k_has_fifos = false;
inline void make_fifo(const std::string& path) {
  throw std::runtime_error("no FIFO can be made at " + path + ": Windows has none");
}
#else
constexpr bool k_has_fifos = true;
inline void make_fifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO at " + path);
}
#endif

// A file's POSIX permission bits, read without following a link, and the process's umask.
// Windows files have none: a new file takes its access list from its directory.
#ifdef _WIN32
constexpr bool k_has_permission_bits = false;
inline unsigned permission_bits(const std::string& path) {
  throw std::runtime_error("no permission bits to read at " + path + " on Windows");
}
inline unsigned set_umask(unsigned) {
  throw std::runtime_error("no umask on Windows");
}
#else
constexpr bool k_has_permission_bits = true;
inline unsigned permission_bits(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot lstat " + path);
  return info.st_mode & 07777;
}
inline unsigned set_umask(unsigned mask) {
  return ::umask(static_cast<mode_t>(mask));
}
#endif

// Whether this process can create symbolic links: Windows grants it only with a privilege or
// in developer mode, and Wine reports success without creating one. Found out once, by trying.
inline bool symlinks_supported() {
  static const bool supported = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kez-link-probe-" + std::to_string(std::random_device{}()));
    std::error_code error;
    std::filesystem::create_directory(dir, error);
    if (error) return false;
    std::filesystem::create_symlink(dir / "target", dir / "link", error);
    const bool made =
        !error && std::filesystem::is_symlink(std::filesystem::symlink_status(dir / "link", error));
    std::filesystem::remove_all(dir, error);
    return made;
  }();
  return supported;
}

// How the system describes a path whose directory is missing, as kez's messages quote it.
#ifdef _WIN32
inline const std::string k_missing_directory_text = describe_windows_error(ERROR_PATH_NOT_FOUND);
#else
inline const std::string k_missing_directory_text = "No such file or directory";
#endif

// Sets the last-modified time of what lies at `path` (a file, a directory, or a symbolic link
// itself, never its target).
inline void set_modified_time(const std::string& path, std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
#ifdef _WIN32
  HANDLE link =
      CreateFileW(to_wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (link == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  // FILETIME counts 100 ns from 1601, 11644473600 s before the Unix epoch.
  const auto ticks = static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100 +
      11644473600ull * 10000000ull);
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const bool set = SetFileTime(link, nullptr, nullptr, &time) != 0;
  CloseHandle(link);
  if (!set) throw std::runtime_error("cannot set the time of " + path);
#else
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds.count(), nanoseconds.count()}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
#endif
}

// Sets (or with no value, removes) the environment variable `name` of this process.
inline void set_environment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const std::wstring wide_value = value ? to_wide(*value) : std::wstring();
  if (!SetEnvironmentVariableW(to_wide(name).c_str(), value ? wide_value.c_str() : nullptr) &&
      value) {
    throw std::runtime_error("cannot set " + name);
  }
#else
  if ((value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str())) != 0) {
    throw std::runtime_error("cannot set " + name);
  }
#endif
}

}  // namespace kez::testing
