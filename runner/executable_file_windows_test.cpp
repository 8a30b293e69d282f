// What keeps a file from being started as a program where any regular file
// may be one.
#include <gtest/gtest.h>

#include <filesystem>

#include "runner/test_support.hpp"
#include "runner/tool_choice.hpp"

namespace runner {
namespace {

namespace fs = std::filesystem;

TEST(ExecutableFile, AnyRegularFileIsAProgram) {
  const testing::TemporaryDirectory directory;
  const fs::path text = directory.path() / "notes.txt";
  testing::make_file(text, fs::perms::owner_read);
  EXPECT_EQ(executable_file_problem(text), "");
  EXPECT_EQ(executable_file_problem(directory.path()), "is a directory");
  EXPECT_EQ(executable_file_problem(directory.path() / "kez.exe"), "no such file");
}

}  // namespace
}  // namespace runner
