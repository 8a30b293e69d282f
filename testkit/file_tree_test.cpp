/*
 * Checks snapshots and their comparison on real files in a temporary directory. Each test builds
 * its own tree, so neither depends on the other.
 */
#include "testkit/file_tree.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testkit/temp_dir.hpp"

namespace testkit {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(FileTree, RecordsPathsKindsAndBytes) {
  const TempDir dir;
  fs::create_directories(dir.path() / "d" / "e");
  // The explicit length 3 keeps the NUL and the "b" after it; built from the literal alone, the
  // string would end after "a".
  write(dir.path() / "d" / "f", std::string("a\0b", 3));
  fs::create_symlink("/etc/hostname", dir.path() / "link");

  const FileTree tree = snapshot_tree(dir.path());
  // The entries are d, d/e, d/f and link; the root is not among them.
  ASSERT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree.at("d").kind, TreeEntry::Kind::directory);
  EXPECT_EQ(tree.at("d/e").kind, TreeEntry::Kind::directory);
  EXPECT_EQ(tree.at("d/f").kind, TreeEntry::Kind::file);
  EXPECT_EQ(tree.at("d/f").bytes, std::string("a\0b", 3));
  EXPECT_EQ(tree.at("link").kind, TreeEntry::Kind::symlink);
  EXPECT_EQ(tree.at("link").bytes, "/etc/hostname");
}

TEST(FileTree, DescribesEveryKindOfChange) {
  const TempDir dir;
  write(dir.path() / "kept", "same");
  write(dir.path() / "changed", "abc");
  write(dir.path() / "removed", "");
  const FileTree before = snapshot_tree(dir.path());
  // An untouched tree must give an empty text, not a line per path.
  EXPECT_EQ(describe_tree_changes(before, snapshot_tree(dir.path())), "");

  write(dir.path() / "changed", "abd");  // same size, other bytes
  fs::remove(dir.path() / "removed");
  fs::create_directory(dir.path() / "added");
  const std::string changes = describe_tree_changes(before, snapshot_tree(dir.path()));
  // "added" comes last although it sorts first, because additions are gathered in a second pass.
  EXPECT_EQ(changes,
            "changed changed: 3 bytes -> 3 bytes\n"
            "removed removed\n"
            "added added (directory)\n");
}

}  // namespace
}  // namespace testkit
