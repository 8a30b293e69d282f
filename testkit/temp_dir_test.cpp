/*
 * Checks TempDir on the real filesystem: the directory's mode and name, removal of its whole tree,
 * distinct names for two handles, and ownership after a move. Inner scopes end a handle's life
 * early so that its effect on disk can be checked afterwards.
 */
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace testkit {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, CreatesAPrivateDirectoryAndRemovesItsWholeTree) {
  fs::path path;
  {
    const TempDir dir("testkit-temp-");
    path = dir.path();
    ASSERT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(path.is_absolute());
    EXPECT_TRUE(path.filename().string().starts_with("testkit-temp-")) << path;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    fs::create_directories(path / "a" / "b");
    std::ofstream(path / "a" / "b" / "file") << "bytes";
    // Removal has to delete this link itself and leave its target, the root directory, alone.
    fs::create_symlink("/", path / "a" / "root-link");
  }
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_TRUE(fs::exists("/bin")) << "removal followed a symlink";
}

TEST(TempDir, EachHandleGetsItsOwnDirectory) {
  const TempDir first;
  const TempDir second;
  EXPECT_NE(first.path(), second.path());
}

TEST(TempDir, MoveHandsOverOwnership) {
  fs::path path;
  TempDir target;
  const fs::path target_old = target.path();
  {
    TempDir source;
    path = source.path();
    // The target already owns a directory, so the assignment must remove that one before taking
    // over the source's.
    target = std::move(source);
    EXPECT_TRUE(source.path().empty());
  }
  EXPECT_TRUE(fs::is_directory(path)) << "the moved-from handle removed the directory";
  EXPECT_EQ(target.path(), path);
  EXPECT_FALSE(fs::exists(target_old)) << "the replaced directory was not removed";
}

}  // namespace
}  // namespace testkit
