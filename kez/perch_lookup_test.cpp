/*
 * Drives resolve_session and read_perch_session against real files in a temporary kezery, which
 * the fixture fills with info.json and cache files. The cases cover both ways through the lookup:
 * a cached agent that still names the session ends it at once, anything else leads to a scan whose
 * result is written back to the cache. Calls within one test share m_problems and the cache file,
 * so their order matters. Expected cache text holds one line per session: the session id, a tab,
 * the agent id.
 */
#include "perch_lookup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "test_support.hpp"

namespace kez {
namespace {

namespace fs = std::filesystem;

// A kezery directory with helpers to register perches the way agents do.
class PerchLookup : public ::testing::Test {
 protected:
  // Calling this again for the same agent replaces its info.json, which is how a test moves a
  // session. Both ids go into the JSON unescaped, so they must hold no quotes or backslashes.
  void add_perch(const std::string& agent, const std::string& session) {
    testing::write_file(
        m_kezery / (agent + "/info.json"),
        R"({"kez_id":")" + agent + R"(","mode":"listen","session_id":")" + session + R"("})");
  }
  std::string cache_path() const { return m_kezery / ".session-cache"; }
  std::string cache_text() const { return testing::read_file(cache_path()); }

  testing::TempDir m_kezery;
  // resolve_session only appends here, so a check on it sees the lines of earlier calls in the
  // same test too.
  std::vector<std::string> m_problems;
};

TEST_F(PerchLookup, ScansThePerchesAndRecordsTheSessionInTheCache) {
  add_perch("other-agent", "other-session");
  add_perch("cache-agent", "test-session-cache-006");
  // Neither this perch nor the next names a session, one for want of valid JSON and one for want
  // of the key; the scan must pass over both and still find cache-agent.
  testing::write_file(m_kezery / "broken/info.json", "{not json");
  testing::write_file(m_kezery / "no-session/info.json", R"({"kez_id":"no-session"})");

  auto resolved = resolve_session(m_kezery.path(), "test-session-cache-006", m_problems);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->agent_id, "cache-agent");
  EXPECT_EQ(resolved->perch, m_kezery / "cache-agent");
  EXPECT_EQ(m_problems, std::vector<std::string>{}) << "unparsable info.json is no problem";
  EXPECT_EQ(cache_text(), "test-session-cache-006\tcache-agent\n");
}

TEST_F(PerchLookup, UnknownSessionWritesNothing) {
  add_perch("a", "s1");
  EXPECT_FALSE(resolve_session(m_kezery.path(), "nobody", m_problems));
  EXPECT_FALSE(testing::exists(cache_path()));
  // A kezery that cannot be listed gives the same empty result as one without a match.
  EXPECT_FALSE(resolve_session(m_kezery / "missing-kezery", "s1", m_problems));
}

TEST_F(PerchLookup, CacheHitIsTrustedOnlyWhileInfoJsonStillNamesTheSession) {
  add_perch("agent-a", "s1");
  add_perch("agent-b", "s2");
  // agent-k has no perch here; its line shows whether entries of other sessions outlive a hit and
  // a rewrite.
  testing::write_file(cache_path(), "s1\tagent-a\nkeep\tagent-k\n");

  // Hit: the cache file is not rewritten.
  auto hit = resolve_session(m_kezery.path(), "s1", m_problems);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->agent_id, "agent-a");
  EXPECT_EQ(cache_text(), "s1\tagent-a\nkeep\tagent-k\n");

  // The session moved to agent-b: the stale entry is found out and replaced, others kept.
  add_perch("agent-a", "s-new");
  // From here the cached agent-a still has a readable info.json, but it names s-new, so only
  // comparing the session id exposes the stale entry.
  add_perch("agent-b", "s1");
  auto moved = resolve_session(m_kezery.path(), "s1", m_problems);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->agent_id, "agent-b");
  // The replaced entry goes to the end: the order s1, keep becomes keep, s1.
  EXPECT_EQ(cache_text(), "keep\tagent-k\ns1\tagent-b\n");
}

TEST_F(PerchLookup, CacheEntryNamingAPathOutsideTheKezeryIsIgnored) {
  testing::TempDir outside;
  testing::write_file(outside / "info.json", R"({"session_id":"s1"})");
  // With `outside` at /tmp/xyz the entry reads "../xyz", which leads to an info.json that does
  // name s1 when both directories share a parent. The kezery itself holds no perch, so a result
  // could come only from following that entry.
  testing::write_file(cache_path(),
                      "s1\t../" + outside.path().substr(outside.path().rfind('/') + 1) + "\n");
  EXPECT_FALSE(resolve_session(m_kezery.path(), "s1", m_problems));
}

TEST_F(PerchLookup, ReadPerchSessionToleratesBadFiles) {
  add_perch("a", "s1");
  EXPECT_EQ(read_perch_session(m_kezery / "a").session_id, "s1");
  EXPECT_EQ(read_perch_session(m_kezery / "missing").session_id, std::nullopt);
  EXPECT_EQ(read_perch_session(m_kezery / "missing").problem, std::nullopt);
  // A number parses as JSON but is no string; the type is checked first because get<std::string>()
  // would throw on it.
  testing::write_file(m_kezery / "n/info.json", R"({"session_id":7})");
  EXPECT_EQ(read_perch_session(m_kezery / "n").session_id, std::nullopt);
}

// info.json that is not a plain file of a sane size is skipped and reported, never waited on
// or read whole. FIFOs and links are planted where the system has them.
TEST_F(PerchLookup, UnusableInfoJsonIsSkippedAndReported) {
  add_perch("good", "s1");
  std::vector<std::string> expected;  // the problem lines' ends
  if (testing::k_has_fifos) {
    fs::create_directories(m_kezery / "fifo");
    testing::make_fifo(m_kezery / "fifo/info.json");
    expected.push_back(m_kezery / "fifo/info.json" + "': a FIFO");
  }
  if (testing::symlinks_supported()) {
    fs::create_directories(m_kezery / "link");
    // /dev/zero never ends, so a read through the link would not finish by itself. Where it is
    // missing, following the link would make a second perch that names s1, and the expected
    // problem line would be absent.
    fs::create_symlink(fs::exists("/dev/zero") ? fs::path("/dev/zero")
                                               : testing::fs_path(m_kezery / "good/info.json"),
                       testing::fs_path(m_kezery / "link/info.json"));
    expected.push_back(m_kezery / "link/info.json" + "': a symbolic link");
  }
  fs::create_directories(testing::fs_path(m_kezery / "dir/info.json"));
  expected.push_back(m_kezery / "dir/info.json" + "': a directory");
  testing::write_file(m_kezery / "huge/info.json", "");
  // One byte over the limit: 1024 * 1024 + 1 = 1048577, the number in the line expected below.
  fs::resize_file(testing::fs_path(m_kezery / "huge/info.json"), k_max_info_bytes + 1);
  expected.push_back(m_kezery / "huge/info.json" + "': file of 1048577 bytes is over");

  auto resolved = resolve_session(m_kezery.path(), "s1", m_problems);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->agent_id, "good");
  std::string all;
  for (const auto& problem : m_problems) all += problem + "\n";
  // The count catches a line too many, such as one about the good perch, which the search for each
  // ending would miss.
  EXPECT_EQ(m_problems.size(), expected.size()) << all;
  // Problems come in the order the system lists the perches, which is not fixed, so each ending is
  // sought in the joined text and not at an index.
  for (const auto& end : expected)
    EXPECT_NE(all.find(end), std::string::npos) << end << "\n" << all;
}

TEST_F(PerchLookup, NewestRegistrationWinsWhenTwoPerchesNameOneSession) {
  // By name the newest perch is neither first nor last, so a choice by name alone would give
  // aaa-old or zzz-new and fail.
  add_perch("aaa-old", "s1");
  add_perch("zzz-new", "s1");
  add_perch("mmm-newest", "s1");
  // Times are set by hand because files written in quick succession may get equal ones, and the
  // smaller name would then win.
  auto now = fs::file_time_type::clock::now();
  fs::last_write_time(m_kezery / "aaa-old/info.json", now - std::chrono::hours(2));
  fs::last_write_time(m_kezery / "zzz-new/info.json", now - std::chrono::hours(1));
  fs::last_write_time(m_kezery / "mmm-newest/info.json", now);

  auto resolved = resolve_session(m_kezery.path(), "s1", m_problems);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->agent_id, "mmm-newest");
  ASSERT_EQ(m_problems.size(), 1u);
  EXPECT_NE(m_problems[0].find("3 perches"), std::string::npos) << m_problems[0];
  EXPECT_NE(m_problems[0].find("using 'mmm-newest'"), std::string::npos) << m_problems[0];
  EXPECT_EQ(cache_text(), "s1\tmmm-newest\n");
}

TEST_F(PerchLookup, ScanRemovesStaleCacheTemporariesOnly) {
  add_perch("a", "s1");
  testing::TempDir outside;
  testing::write_file(outside / "target", "keep");
  // Four entries share the cache's temporary prefix and differ in kind and age; only the old file
  // and the old link may go.
  std::string stale_file = m_kezery / ".session-cache.tmp.1";
  std::string stale_link = m_kezery / ".session-cache.tmp.2";
  std::string fresh = m_kezery / ".session-cache.tmp.3";
  std::string stale_dir = m_kezery / ".session-cache.tmp.4";
  testing::write_file(stale_file, "old");
  const bool with_link = testing::symlinks_supported();
  if (with_link) {
    fs::create_symlink(testing::fs_path(outside / "target"), testing::fs_path(stale_link));
    // The link's own time, not its target's.
    testing::set_modified_time(stale_link,
                               std::chrono::system_clock::time_point(std::chrono::seconds(1)));
  }
  testing::write_file(fresh, "in use");
  fs::create_directories(testing::fs_path(stale_dir));
  const auto old = std::chrono::system_clock::now() - std::chrono::minutes(5);
  // Set after the writing, which would itself renew the time.
  testing::set_modified_time(stale_file, old);
  testing::set_modified_time(stale_dir, old);

  // No cache file exists yet, so this lookup has to scan, and only a scan clears temporaries.
  ASSERT_TRUE(resolve_session(m_kezery.path(), "s1", m_problems));
  EXPECT_FALSE(fs::exists(fs::symlink_status(testing::fs_path(stale_file))));
  if (with_link) {
    // symlink_status looks at the link itself; a plain exists() would also be false for a link
    // left dangling because its target was deleted instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(testing::fs_path(stale_link))));
  }
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::is_directory(stale_dir));
  EXPECT_EQ(testing::read_file(outside / "target"), "keep");
  EXPECT_EQ(m_problems, std::vector<std::string>{});
}

}  // namespace
}  // namespace kez
