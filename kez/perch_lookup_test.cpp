#include "perch_lookup.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kez {
namespace {

// A kezery directory with helpers to register perches the way agents do.
class PerchLookup : public ::testing::Test {
 protected:
  void add_perch(const std::string& agent, const std::string& session) {
    testing::write_file(
        m_kezery / (agent + "/info.json"),
        R"({"kez_id":")" + agent + R"(","mode":"listen","session_id":")" + session + R"("})");
  }
  std::string cache_path() const { return m_kezery / ".session-cache"; }
  std::string cache_text() const { return testing::read_file(cache_path()); }

  testing::TempDir m_kezery;
};

TEST_F(PerchLookup, ScansThePerchesAndRecordsTheSessionInTheCache) {
  add_perch("other-agent", "other-session");
  add_perch("cache-agent", "test-session-cache-006");
  testing::write_file(m_kezery / "broken/info.json", "{not json");
  testing::write_file(m_kezery / "no-session/info.json", R"({"kez_id":"no-session"})");

  auto resolved = resolve_session(m_kezery.path(), "test-session-cache-006");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->agent_id, "cache-agent");
  EXPECT_EQ(resolved->perch, m_kezery / "cache-agent");
  EXPECT_FALSE(resolved->cache_error);
  EXPECT_EQ(cache_text(), "test-session-cache-006\tcache-agent\n");
}

TEST_F(PerchLookup, UnknownSessionWritesNothing) {
  add_perch("a", "s1");
  EXPECT_FALSE(resolve_session(m_kezery.path(), "nobody"));
  EXPECT_FALSE(testing::exists(cache_path()));
  EXPECT_FALSE(resolve_session(m_kezery / "missing-kezery", "s1"));
}

TEST_F(PerchLookup, CacheHitIsTrustedOnlyWhileInfoJsonStillNamesTheSession) {
  add_perch("agent-a", "s1");
  add_perch("agent-b", "s2");
  testing::write_file(cache_path(), "s1\tagent-a\nkeep\tagent-k\n");

  // Hit: the cache file is not rewritten.
  auto hit = resolve_session(m_kezery.path(), "s1");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->agent_id, "agent-a");
  EXPECT_EQ(cache_text(), "s1\tagent-a\nkeep\tagent-k\n");

  // The session moved to agent-b: the stale entry is found out and replaced, others kept.
  add_perch("agent-a", "s-new");
  add_perch("agent-b", "s1");
  auto moved = resolve_session(m_kezery.path(), "s1");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->agent_id, "agent-b");
  EXPECT_EQ(cache_text(), "keep\tagent-k\ns1\tagent-b\n");
}

TEST_F(PerchLookup, CacheEntryNamingAPathOutsideTheKezeryIsIgnored) {
  testing::TempDir outside;
  testing::write_file(outside / "info.json", R"({"session_id":"s1"})");
  testing::write_file(cache_path(),
                      "s1\t../" + outside.path().substr(outside.path().rfind('/') + 1) + "\n");
  EXPECT_FALSE(resolve_session(m_kezery.path(), "s1"));
}

TEST_F(PerchLookup, ReadPerchSessionToleratesBadFiles) {
  add_perch("a", "s1");
  EXPECT_EQ(read_perch_session(m_kezery / "a"), "s1");
  EXPECT_EQ(read_perch_session(m_kezery / "missing"), std::nullopt);
  testing::write_file(m_kezery / "n/info.json", R"({"session_id":7})");
  EXPECT_EQ(read_perch_session(m_kezery / "n"), std::nullopt);
}

}  // namespace
}  // namespace kez
