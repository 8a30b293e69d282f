/*
 * Provides the temporary directories and small file operations of the tests using only the
 * standard library, so it serves every system alike. Functions that take a path string turn it
 * into a path through fs_path, which keeps UTF-8 names intact.
 */
#include "test_support.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kez::testing {

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 generator(seed());
  const auto parent = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto path = parent / ("kez-test-" + std::to_string(generator() % 1000000000));
    // Returns false when the name is already taken, so a clash leads to another try and never to a
    // shared directory.
    if (std::filesystem::create_directory(path)) {
      // The generic form has forward slashes on Windows too, matching the slash that operator/
      // puts in.
      m_path = path.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot create a directory in " + parent.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code is used because a destructor must not throw; what cannot be
  // deleted is left behind.
  std::filesystem::remove_all(m_path, ignored);
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text.append(piece);
  return text;
}

std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(fs_path(path).parent_path());
  std::ofstream out(fs_path(path), std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  std::ostringstream text;
  // An empty or unopened file inserts nothing, and the result is then an empty string.
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  return std::filesystem::exists(fs_path(path));
}

bool symlinks_supported() {
  // A function-local static is initialised once, even with several threads, so later calls reuse
  // the answer.
  static const bool supported = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kez-link-probe-" + std::to_string(std::random_device{}()));
    std::error_code error;
    std::filesystem::create_directory(dir, error);
    if (error) return false;
    std::filesystem::create_symlink(dir / "target", dir / "link", error);
    // The target is never created. symlink_status looks at the link itself, so a dangling link
    // still counts.
    const bool made =
        !error && std::filesystem::is_symlink(std::filesystem::symlink_status(dir / "link", error));
    std::filesystem::remove_all(dir, error);
    return made;
  }();
  return supported;
}

}  // namespace kez::testing
