#include "deliver_command.hpp"

#include <gtest/gtest.h>

#include "database.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "test_support.hpp"

namespace kez {
namespace {

struct BodyCase {
  std::string body;
  bool over_limit;
  bool accepted;
};

class BodyCheck : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyCheck, RefusesBodiesThatCouldNeverBeShown) {
  const auto& [body, over_limit, accepted] = GetParam();
  if (accepted) {
    EXPECT_NO_THROW(check_body(body, over_limit));
  } else {
    EXPECT_THROW(check_body(body, over_limit), RefusedInput);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BodyCheck,
    ::testing::Values(BodyCase{"Chain test message\n", false, true},
                      BodyCase{"caf\xC3\xA9", false, true},
                      BodyCase{std::string(k_max_body_bytes, 'x'), false, true},
                      BodyCase{"", false, false}, BodyCase{"bad \xFF", false, false},
                      BodyCase{std::string(k_max_body_bytes, 'x'), true, false}));

// A home whose kezery holds the perch "chain-agent"; ZEB_HOME points at it.
class Deliver : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::set_environment("ZEB_HOME", m_home / ".zeb");
    testing::write_file(m_perch + "/info.json", R"({"kez_id":"chain-agent"})");
  }
  void TearDown() override { testing::set_environment("ZEB_HOME", std::nullopt); }

  DeliverOutcome deliver(const std::string& agent, const std::string& sender,
                         const std::string& body, std::int64_t ttl = 0) {
    UniqueFd input(testing::input_fd(m_home, body));
    return run_deliver({agent, sender, ttl}, input.get());
  }

  testing::TempDir m_home;
  std::string m_perch = m_home / ".zeb/kezery/chain-agent";
};

TEST_F(Deliver, StoresOnePendingRowAndSetsTheMarker) {
  auto outcome = deliver("chain-agent", "test-sender", "Chain test message\n", 60);
  EXPECT_FALSE(outcome.warning);
  EXPECT_TRUE(testing::exists(m_perch + "/.has-messages"));
  Database db(m_perch + "/spool.db", SQLITE_OPEN_READWRITE);
  Statement row = db.prepare(
      "SELECT from_id, body, ttl_seconds, delivered, created_at > 1600000000 FROM messages");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.column_text(0), "test-sender");
  EXPECT_EQ(row.column_text(1), "Chain test message\n");
  EXPECT_EQ(row.column_int64(2), 60);
  EXPECT_EQ(row.column_int64(3), 0);
  EXPECT_EQ(row.column_int64(4), 1) << "created_at is not the current Unix time";
  EXPECT_FALSE(row.step());
}

TEST_F(Deliver, MissingPerchIsAFailureThatStoresNothing) {
  EXPECT_THROW(deliver("nobody", "s", "hi"), RuntimeFailure);
  EXPECT_FALSE(testing::exists(m_home / ".zeb/kezery/nobody"));
}

TEST_F(Deliver, RefusedInputStoresNothing) {
  EXPECT_THROW(deliver("../chain-agent", "s", "hi"), RefusedInput);
  EXPECT_THROW(deliver("chain-agent", "a/b", "hi"), RefusedInput);
  EXPECT_THROW(deliver("chain-agent", "s", ""), RefusedInput);
  EXPECT_THROW(deliver("chain-agent", "s", "\xC3("), RefusedInput);
  EXPECT_THROW(deliver("chain-agent", "s", std::string(k_max_body_bytes + 1, 'x')), RefusedInput);
  EXPECT_FALSE(testing::exists(m_perch + "/spool.db"));
  EXPECT_FALSE(testing::exists(m_perch + "/.has-messages"));
}

}  // namespace
}  // namespace kez
