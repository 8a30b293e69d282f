// What keeps a file from being started as a program where files carry an
// execute permission.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "runner/test_support.hpp"
#include "runner/tool_choice.hpp"

namespace runner {
namespace {

namespace fs = std::filesystem;

TEST(ExecutableFile, OnlyAnExecutableRegularFileOrALinkToOneIsAProgram) {
  const testing::TemporaryDirectory directory;
  const fs::path program = directory.path() / "kez";
  testing::make_file(program, fs::perms::owner_all);
  const fs::path text = directory.path() / "notes";
  testing::make_file(text, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path fifo = directory.path() / "fifo";
  // Mode 0700 gives the fifo execute permission, so only its type can rule it out.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0700), 0);
  fs::create_symlink(program, directory.path() / "link-to-kez");
  // The target is never created, so following the link finds nothing.
  fs::create_symlink(directory.path() / "gone", directory.path() / "dangling");
  fs::create_directory(directory.path() / "kez.d");

  struct Row {
    fs::path path;
    std::string problem;
  };
  // An empty problem means the path can be started. The links are judged by what they point to:
  // one reads like the program, the other like a missing file. The last row uses a regular file as
  // a directory, which the system reports with a different error (ENOTDIR) from a missing name,
  // yet the text expected is the same.
  const Row rows[] = {
      {program, ""},
      {directory.path() / "link-to-kez", ""},
      {text, "is not executable"},
      {fifo, "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {directory.path() / "kez.d", "is a directory"},
      {directory.path() / "dangling", "no such file"},
      {program / "below-a-file", "no such file"},
  };
  for (const Row& row : rows) EXPECT_EQ(executable_file_problem(row.path), row.problem) << row.path;
}

}  // namespace
}  // namespace runner
