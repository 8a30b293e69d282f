#pragma once

// Helpers shared by kez's unit tests.

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include <unistd.h>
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
