/*
 * Checks the session cache in two layers: parsing, lookup and merging on literal values, then
 * recording and loading on real files in temporary directories. The file tests look at what is
 * left on disk as well as at results: exact bytes, stray files, links and permissions. Steps that
 * need symbolic links, FIFOs or permission bits run only where the platform has them.
 */
#include "session_cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "errors.hpp"
#include "file_io.hpp"
#include "test_support.hpp"

namespace kez {
namespace {

using Entries = std::vector<CacheEntry>;

TEST(SessionCacheText, RoundTripsAndSkipsMalformedLines) {
  Entries entries{{"s1", "agent-a"}, {"s2 with space", "agent-b"}};
  EXPECT_EQ(parse_session_cache(format_session_cache(entries)), entries);
  EXPECT_EQ(format_session_cache(entries), "s1\tagent-a\ns2 with space\tagent-b\n");

  // The bad lines fail for different reasons: no tab, an empty session id, an agent id that looks
  // like a path, an empty agent id, and a blank line. Good lines at both ends show that skipping
  // does not stop the parse.
  std::string text =
      "good\tagent-a\n"
      "no tab here\n"
      "\tempty-session\n"
      "bad-agent\t../etc\n"
      "bad-agent2\t\n"
      "\n"
      "last\tagent-c";  // no final line feed
  EXPECT_EQ(parse_session_cache(text), (Entries{{"good", "agent-a"}, {"last", "agent-c"}}));
}

TEST(SessionCacheLookup, FindsTheSessionsAgent) {
  Entries entries{{"s1", "agent-a"}, {"s2", "agent-b"}};
  EXPECT_EQ(find_cached_agent(entries, "s2"), "agent-b");
  // An unknown session yields no value, not an empty string.
  EXPECT_EQ(find_cached_agent(entries, "s3"), std::nullopt);
}

TEST(SessionCacheMerge, KeepsOtherSessionsAndDropsStaleEntries) {
  Entries entries{{"s1", "agent-a"}, {"s2", "agent-b"}, {"s3", "agent-c"}};
  // A new session of agent-b replaces that agent's old session; others stay in order.
  EXPECT_EQ(merge_cache_entry(entries, {"s9", "agent-b"}),
            (Entries{{"s1", "agent-a"}, {"s3", "agent-c"}, {"s9", "agent-b"}}));
  // A session that moved to another agent keeps one entry.
  EXPECT_EQ(merge_cache_entry(entries, {"s1", "agent-z"}),
            (Entries{{"s2", "agent-b"}, {"s3", "agent-c"}, {"s1", "agent-z"}}));
  EXPECT_EQ(merge_cache_entry({}, {"s", "a"}), (Entries{{"s", "a"}}));
}

TEST(RecordSession, ReplacesTheFileKeepingOtherEntriesAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  std::string path = dir / ".session-cache";
  record_session(path, {"s1", "agent-a"});
  // The second call has to read back what the first one wrote, or s1 would be missing below.
  record_session(path, {"s2", "agent-b"});
  EXPECT_EQ(testing::read_file(path), "s1\tagent-a\ns2\tagent-b\n");
  // Counting whatever lies in the directory catches a leftover under any name, not just the
  // expected temporary one.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1) << "a temporary file was left beside the cache";
}

TEST(RecordSession, FailsWithoutTouchingTheOldFileWhenTheDirectoryIsGone) {
  testing::TempDir dir;
  // The parent directory is never created, so there is no place to write the new file.
  std::string path = dir / "missing/.session-cache";
  EXPECT_THROW(record_session(path, {"s", "a"}), RuntimeFailure);
  EXPECT_FALSE(testing::exists(path));
}

// A link planted at the predictable temporary name must not lead the write outside the
// kezery; the cache comes out readable by its owner only.
TEST(RecordSession, WritesThroughNoPlantedLinkAndCreatesTheCachePrivate) {
  testing::TempDir dir;
  testing::TempDir outside;
  std::string victim = outside / "victim";
  testing::write_file(victim, "precious");
  std::string path = dir / ".session-cache";
  if (!testing::symlinks_supported()) GTEST_SKIP() << "no symbolic links can be made here";
  // The link sits at the name temporary_path_for gives for this cache and points into the other
  // directory, so a write that followed it would change the victim's content.
  std::filesystem::create_symlink(testing::fs_path(victim),
                                  testing::fs_path(temporary_path_for(path)));

  record_session(path, {"s1", "agent-a"});

  EXPECT_EQ(testing::read_file(victim), "precious");
  EXPECT_EQ(testing::read_file(path), "s1\tagent-a\n");
  // symlink_status looks at the link itself. A plain exists would follow it and could not tell a
  // dangling link from no link.
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::symlink_status(testing::fs_path(temporary_path_for(path)))));
  // Reading the content would succeed through a link too, so this checks that the cache itself is
  // a file and not the planted link renamed into place.
  EXPECT_TRUE(
      std::filesystem::is_regular_file(std::filesystem::symlink_status(testing::fs_path(path))));
  if (testing::k_has_permission_bits) {
    EXPECT_EQ(testing::permission_bits(path), 0600u);
  }
}

TEST(LoadSessionCache, RefusesWhatIsNoPlainFileWithoutWaiting) {
  testing::TempDir dir;
  std::string path = dir / ".session-cache";
  EXPECT_EQ(load_session_cache(path).problem, std::nullopt) << "an absent cache is no problem";
  if (testing::k_has_fifos) {
    // Nobody opens this FIFO for writing, so a load that waited for a writer would hang here
    // instead of failing an expectation.
    testing::make_fifo(path);
    LoadedCache fifo = load_session_cache(path);
    EXPECT_TRUE(fifo.entries.empty());
    ASSERT_TRUE(fifo.problem);
    EXPECT_NE(fifo.problem->find("a FIFO"), std::string::npos) << *fifo.problem;
    // The name has to be free again before the directory can take it.
    std::filesystem::remove(path);
  }
  std::filesystem::create_directory(testing::fs_path(path));
  LoadedCache directory = load_session_cache(path);
  EXPECT_TRUE(directory.entries.empty());
  ASSERT_TRUE(directory.problem);
  EXPECT_NE(directory.problem->find("a directory"), std::string::npos) << *directory.problem;
  std::filesystem::remove(testing::fs_path(path));
  testing::write_file(path, "s\ta\n");
  // The file grows to 4194305 bytes, one over the limit, behind a line that parses. The refusal
  // therefore comes from the size and not from a malformed start.
  std::filesystem::resize_file(path, k_max_session_cache_bytes + 1);
  EXPECT_TRUE(load_session_cache(path).problem);
}

}  // namespace
}  // namespace kez
