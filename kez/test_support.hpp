#pragma once

// Helpers shared by kez's unit tests. What differs between systems is in test_support_posix.cpp
// and test_support_windows.cpp, one of which the build links.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "file_io.hpp"

namespace kez::testing {

// A new directory under the system's temporary directory, deleted with its tree when destroyed.
class TempDir {
 public:
  // Throws std::runtime_error when no directory can be made.
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// `piece` written `times` times over.
std::string repeated(std::string_view piece, std::size_t times);

// `utf8` as a path; kez's paths are UTF-8 on every system, the narrow C++ library's are in
// the ANSI code page on Windows.
std::filesystem::path fs_path(const std::string& utf8);

// Writes `content` to `path`, creating its directories; throws std::runtime_error on failure.
void write_file(const std::string& path, const std::string& content);

// Everything in the file at `path`; empty when it cannot be read.
std::string read_file(const std::string& path);

bool exists(const std::string& path);

// An fd reading `content` from its start: a file in `dir`, opened read-only and not inherited
// by child processes. The caller owns it.
int input_fd(const TempDir& dir, const std::string& content);

// A descriptor writing to `path`, which is created or truncated; not inherited by child
// processes. The caller owns it.
int output_fd(const std::string& path);

// The two ends of a new pipe, neither inherited by a child process.
struct PipeEnds {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Throws std::runtime_error when no pipe can be made.
PipeEnds make_pipe();

// Makes a write to a pipe whose reader is gone fail instead of ending the process (POSIX's
// SIGPIPE; on Windows such a write always just fails).
void ignore_broken_pipe_signal();

// Whether the file system has FIFOs (POSIX only); make_fifo creates one at `path`, and
// throws std::runtime_error where it cannot.
extern const bool k_has_fifos;
void make_fifo(const std::string& path);

// A file's POSIX permission bits, read without following a link, and the process's umask,
// which set_umask replaces, returning the one before. Windows files have none (a new file
// takes its access list from its directory): there both throw std::runtime_error.
extern const bool k_has_permission_bits;
unsigned permission_bits(const std::string& path);
unsigned set_umask(unsigned mask);

// Whether this process can create symbolic links: Windows grants it only with a privilege or
// in developer mode, and Wine reports success without creating one. Found out once, by trying.
bool symlinks_supported();

// How the system describes a path whose directory is missing, as kez's messages quote it.
extern const std::string k_missing_directory_text;

// Sets the last-modified time of what lies at `path` (a file, a directory, or a symbolic link
// itself, never its target); throws std::runtime_error on failure.
void set_modified_time(const std::string& path, std::chrono::system_clock::time_point when);

// Sets (or with no value, removes) the environment variable `name` of this process; throws
// std::runtime_error on failure.
void set_environment(const std::string& name, const std::optional<std::string>& value);

}  // namespace kez::testing
