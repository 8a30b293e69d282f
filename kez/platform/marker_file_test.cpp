/*
 * Exercises create_marker and remove_marker against the real file system, putting a different kind
 * of entry at one marker path in turn. Each case clears the path before the next, so their order
 * matters, and the directory comes last because nothing after it needs the path free. Link and
 * FIFO cases run only where the platform offers them.
 */
#include "platform/marker_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "errors.hpp"
#include "test_support.hpp"

namespace kez {
namespace {

namespace fs = std::filesystem;

// What lies at a marker's path when kez comes to create it; each must be refused or kept
// without waiting and without writing anywhere else.
TEST(CreateMarker, RefusesWhatIsNoRegularFileAndNeverFollowsALink) {
  testing::TempDir dir;
  testing::TempDir outside;
  std::string marker = dir / ".has-messages";
  std::string target = outside / "created-through-link";

  create_marker(marker);
  EXPECT_TRUE(fs::is_regular_file(marker));
  create_marker(marker);  // idempotent
  fs::remove(marker);

  if (testing::symlinks_supported()) {
    // The target must not exist yet: an open that followed the link would create it, and the check
    // on `target` below would then see it.
    fs::create_symlink(testing::fs_path(target), testing::fs_path(marker));  // dangling
    EXPECT_THROW(create_marker(marker), RuntimeFailure);
    EXPECT_FALSE(testing::exists(target)) << "the marker was created through a link";
    fs::remove(testing::fs_path(marker));
  }

  if (testing::k_has_fifos) {
    testing::make_fifo(marker);  // no reader: a blocking open would hang
    EXPECT_THROW(create_marker(marker), RuntimeFailure);
    fs::remove(marker);
  }

  fs::create_directory(marker);
  EXPECT_THROW(create_marker(marker), RuntimeFailure);
}

TEST(RemoveMarker, RemovesLinksAndFifosAndReportsADirectory) {
  testing::TempDir dir;
  testing::TempDir outside;
  std::string marker = dir / ".idle-ready";
  testing::write_file(outside / "target", "kept");

  remove_marker(marker);  // already gone
  if (testing::symlinks_supported()) {
    fs::create_symlink(testing::fs_path(outside / "target"), testing::fs_path(marker));
    remove_marker(marker);
    // symlink_status looks at the link itself; a plain exists() on the path would follow it and
    // answer for the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(testing::fs_path(marker))));
    EXPECT_EQ(testing::read_file(outside / "target"), "kept");
  }

  if (testing::k_has_fifos) {
    testing::make_fifo(marker);
    remove_marker(marker);
    EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
  }

  fs::create_directory(marker);
  try {
    remove_marker(marker);
    FAIL() << "a directory was removed as a marker";
  } catch (const RuntimeFailure& error) {
    // Only the operation and path are compared, as the cause after the colon is the system's own
    // wording.
    EXPECT_NE(std::string(error.what()).find("remove '" + marker + "': "), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace kez
