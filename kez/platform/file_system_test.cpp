// The file operations as kez relies on them, on every system; on Windows also the refusal of
// what is not a regular file of kez's own.
#include "platform/file_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "errors.hpp"
#include "platform/directory_listing.hpp"
#include "platform/process_environment.hpp"
#include "test_support.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_text.hpp"
#endif

namespace kez {
namespace {

class FileSystem : public ::testing::Test {
 protected:
  testing::TempDir m_dir;
};

TEST_F(FileSystem, RenameReplacesTheTargetWhole) {
  testing::write_file(m_dir / "target", "old content, longer than the new");
  testing::write_file(m_dir / "new", "new");

  rename_replacing(m_dir / "new", m_dir / "target");

  EXPECT_EQ(testing::read_file(m_dir / "target"), "new");
  EXPECT_FALSE(testing::exists(m_dir / "new"));
}

TEST_F(FileSystem, RenameOfAMissingFileNamesTheTarget) {
  try {
    rename_replacing(m_dir / "missing", m_dir / "target");
    FAIL() << "renamed a file that does not exist";
  } catch (const RuntimeFailure& error) {
    EXPECT_NE(std::string(error.what()).find("rename '" + (m_dir / "target") + "': "),
              std::string::npos)
        << error.what();
  }
}

TEST_F(FileSystem, CreateNewFileLeavesAnExistingEntryAlone) {
  testing::write_file(m_dir / "taken", "kept");

  EXPECT_FALSE(create_new_file(m_dir / "taken").valid());
  EXPECT_EQ(testing::read_file(m_dir / "taken"), "kept");
  EXPECT_TRUE(create_new_file(m_dir / "fresh").valid());
  EXPECT_TRUE(testing::exists(m_dir / "fresh"));
}

TEST_F(FileSystem, MarkerFileIsCreatedOnceAndRemovedOnce) {
  open_or_create_file(m_dir / ".marker");
  testing::write_file(m_dir / ".marker", "x");
  open_or_create_file(m_dir / ".marker");  // an existing file is not truncated
  EXPECT_EQ(testing::read_file(m_dir / ".marker"), "x");

  EXPECT_TRUE(remove_file(m_dir / ".marker"));
  EXPECT_FALSE(remove_file(m_dir / ".marker"));
  EXPECT_FALSE(path_exists(m_dir / ".marker"));
}

TEST_F(FileSystem, ExistenceAndDirectoriesAreToldApart) {
  testing::write_file(m_dir / "sub/file", "");

  EXPECT_TRUE(is_directory(m_dir / "sub"));
  EXPECT_FALSE(is_directory(m_dir / "sub/file"));
  EXPECT_TRUE(path_exists(m_dir / "sub/file"));
  EXPECT_FALSE(path_exists(m_dir / "sub/missing"));
  EXPECT_FALSE(path_exists(m_dir / "missing/file"));  // a missing parent is no error
}

TEST_F(FileSystem, ListingNamesEveryEntryButDotAndDotDot) {
  testing::write_file(m_dir / "kezery/agent-a/info.json", "");
  testing::write_file(m_dir / "kezery/.session-cache", "");
  testing::write_file(m_dir / "kezery/caf\xC3\xA9", "");  // UTF-8 names survive the round trip

  auto names = list_directory(m_dir / "kezery");

  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".session-cache", "agent-a", "caf\xC3\xA9"}));
  EXPECT_FALSE(list_directory(m_dir / "missing"));
}

TEST(ProcessEnvironment, ReadsValuesAsUtf8AndTellsUnsetFromEmpty) {
  testing::set_environment("KEZ_PLATFORM_TEST", "/home/j\xC3\xB6rg");
  EXPECT_EQ(environment_variable("KEZ_PLATFORM_TEST"), "/home/j\xC3\xB6rg");
  testing::set_environment("KEZ_PLATFORM_TEST", std::nullopt);
  EXPECT_EQ(environment_variable("KEZ_PLATFORM_TEST"), std::nullopt);
}

#ifdef _WIN32
// A file kez reads or keeps must be its own regular file: a directory, or a symbolic link to
// a file whose content is the attacker's, is refused rather than followed.
TEST_F(FileSystem, ReparsePointsAndDirectoriesAreRefused) {
  testing::write_file(m_dir / "elsewhere", "not kez's");
  testing::write_file(m_dir / "dir/file", "");
  EXPECT_FALSE(open_for_reading(m_dir / "dir").valid());
  EXPECT_THROW(open_or_create_file(m_dir / "dir"), RuntimeFailure);

  const std::wstring link = to_wide(m_dir / "link");
  if (!CreateSymbolicLinkW(link.c_str(), to_wide(m_dir / "elsewhere").c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this system lets no unprivileged process create a symbolic link: "
                 << describe_windows_error(GetLastError());
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // Wine 8 reports success and makes nothing.
    GTEST_SKIP() << "CreateSymbolicLinkW succeeded but made no symbolic link";
  }
  EXPECT_FALSE(open_for_reading(m_dir / "link").valid());
  EXPECT_THROW(open_or_create_file(m_dir / "link"), RuntimeFailure);
  EXPECT_FALSE(create_new_file(m_dir / "link").valid());
  EXPECT_TRUE(remove_file(m_dir / "link"));  // the link goes, not its target
  EXPECT_EQ(testing::read_file(m_dir / "elsewhere"), "not kez's");
}
#endif

}  // namespace
}  // namespace kez
