/*
 * Tests delivery at two levels: check_body directly, for which bodies are accepted, and
 * run_deliver against a temporary home, for what ends up on disk. The Deliver fixture points
 * ZEB_HOME at that home and passes each body through a file descriptor, as stdin would. Successful
 * deliveries are read back from spool.db through a second connection. Refusals are checked for
 * their exact message and for the absence of both the spool and the marker.
 */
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
  // Passed on separately from the body's size, because the reader stops at its limit and only this
  // flag tells that more bytes followed.
  bool over_limit;
  bool accepted;
};

class BodyCheck : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyCheck, RefusesBodiesThatCouldNeverBeShown) {
  const auto& [body, over_limit, accepted] = GetParam();
  if (accepted) {
    EXPECT_NO_THROW(check_body("s", body, over_limit));
  } else {
    EXPECT_THROW(check_body("s", body, over_limit), RefusedInput);
  }
}

// The 1 MiB body appears twice to reach two different refusals: without the flag it fails on its
// length as shown, with the flag it is refused before its content is looked at.
INSTANTIATE_TEST_SUITE_P(
    Table, BodyCheck,
    ::testing::Values(BodyCase{"Chain test message\n", false, true},
                      BodyCase{"caf\xC3\xA9", false, true},
                      // From "s", 9,943 characters fill a turn; 1 MiB could only be shown cut.
                      BodyCase{std::string(9943, 'x'), false, true},
                      BodyCase{std::string(k_max_body_bytes, 'x'), false, false},
                      BodyCase{"", false, false}, BodyCase{"bad \xFF", false, false},
                      BodyCase{std::string(k_max_body_bytes, 'x'), true, false}));

// A home whose kezery holds the perch "chain-agent"; ZEB_HOME points at it.
class Deliver : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::set_environment("ZEB_HOME", m_home / ".zeb");
    testing::write_file(m_perch + "/info.json", R"({"kez_id":"chain-agent"})");
  }
  // The environment belongs to the whole process, so the variable must not outlive the test and
  // point later ones at this home.
  void TearDown() override { testing::set_environment("ZEB_HOME", std::nullopt); }

  DeliverOutcome deliver(const std::string& agent, const std::string& sender,
                         const std::string& body, std::int64_t ttl = 0) {
    // run_deliver only borrows the descriptor; this object keeps it open until the call has
    // returned.
    UniqueFd input(testing::input_fd(m_home, body));
    return run_deliver({agent, sender, ttl}, input.get());
  }

  testing::TempDir m_home;
  // Must stay declared after m_home, since members are initialized in declaration order and this
  // path is built from it.
  std::string m_perch = m_home / ".zeb/kezery/chain-agent";
};

TEST_F(Deliver, StoresOnePendingRowAndSetsTheMarker) {
  auto outcome = deliver("chain-agent", "test-sender", "Chain test message\n", 60);
  EXPECT_FALSE(outcome.warning);
  EXPECT_TRUE(testing::exists(m_perch + "/.has-messages"));
  // Without SQLITE_OPEN_CREATE a missing spool makes the constructor throw, instead of giving an
  // empty new database.
  Database db(m_perch + "/spool.db", SQLITE_OPEN_READWRITE);
  // The comparison with a fixed past time yields 1 or 0 in SQL, which avoids depending on the
  // clock's exact value.
  Statement row = db.prepare(
      "SELECT from_id, body, ttl_seconds, delivered, created_at > 1600000000 FROM messages");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.column_text(0), "test-sender");
  EXPECT_EQ(row.column_text(1), "Chain test message\n");
  EXPECT_EQ(row.column_int64(2), 60);
  EXPECT_EQ(row.column_int64(3), 0);
  EXPECT_EQ(row.column_int64(4), 1) << "created_at is not the current Unix time";
  // A second step without a row shows that exactly one message was stored.
  EXPECT_FALSE(row.step());
}

// The id itself is valid, so this is a failure at run time and not refused input. The perch is
// looked up before the spool is opened, which is why no directory or file may appear.
TEST_F(Deliver, MissingPerchIsAFailureThatStoresNothing) {
  EXPECT_THROW(deliver("nobody", "s", "hi"), RuntimeFailure);
  EXPECT_FALSE(testing::exists(m_home / ".zeb/kezery/nobody"));
}

// Ids are checked before stdin is read, and the body before the perch is looked up, so each of
// these ends before a spool could be created. "\xC3(" is a two-byte UTF-8 lead without its
// continuation byte, and the last body is one byte more than the read allows.
TEST_F(Deliver, RefusedInputStoresNothing) {
  EXPECT_THROW(deliver("../chain-agent", "s", "hi"), RefusedInput);
  EXPECT_THROW(deliver("chain-agent", "a/b", "hi"), RefusedInput);
  EXPECT_THROW(deliver("chain-agent", "s", ""), RefusedInput);
  EXPECT_THROW(deliver("chain-agent", "s", "\xC3("), RefusedInput);
  EXPECT_THROW(deliver("chain-agent", "s", std::string(k_max_body_bytes + 1, 'x')), RefusedInput);
  EXPECT_FALSE(testing::exists(m_perch + "/spool.db"));
  EXPECT_FALSE(testing::exists(m_perch + "/.has-messages"));
}

// A body that the agent could not read as sent: refused, saying what and where, with nothing
// stored. Sender "s" leaves 9,943 characters of a turn to the body (10,000, less 29 for the
// wrapper and 28 for the element).
struct RefusedBody {
  // Also becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  std::string sender;
  std::string body;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints a case by its name; otherwise it
// would dump the struct's raw bytes.
void PrintTo(const RefusedBody& c, std::ostream* out) {
  *out << c.name;
}

// Adds the parameter through WithParamInterface because Deliver already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class DeliverRefusal : public Deliver, public ::testing::WithParamInterface<RefusedBody> {};

TEST_P(DeliverRefusal, SaysWhyAndStoresNothing) {
  const RefusedBody& c = GetParam();
  try {
    deliver("chain-agent", c.sender, c.body);
    // Reached only when nothing was thrown. An exception of another type leaves the handler below
    // unused and fails the test through GoogleTest.
    ADD_FAILURE() << "accepted";
  } catch (const RefusedInput& error) {
    EXPECT_EQ(std::string(error.what()), c.message);
  }
  EXPECT_FALSE(testing::exists(m_perch + "/spool.db"));
  EXPECT_FALSE(testing::exists(m_perch + "/.has-messages"));
}

// These repeat the wording of check_body on purpose as literals, so a change to a message there
// needs the same change here. This prefix belongs to the check on shown length, not to the one on
// bytes read.
const std::string k_too_long = "message body is too long to be shown in one turn: it takes ";
const std::string k_only_controls =
    ": a body may hold no control character but tab, line feed and carriage return";

INSTANTIATE_TEST_SUITE_P(
    Table, DeliverRefusal,
    ::testing::Values(
        RefusedBody{"OneCharacterOverATurn", "s", std::string(9944, 'x'),
                    k_too_long + "10,001 characters as shown (escapes and wrapper included), at "
                                 "most 10,000 fit"},
        RefusedBody{"LongerSenderLeavesLessRoom", "ss", std::string(9943, 'x'),
                    k_too_long + "10,001 characters as shown (escapes and wrapper included), at "
                                 "most 10,000 fit"},
        RefusedBody{"EscapesCount", "s", std::string(2500, '&'),
                    k_too_long + "12,557 characters as shown (escapes and wrapper included), at "
                                 "most 10,000 fit"},
        RefusedBody{"CharactersNotBytesCount", "s", testing::repeated("\xC3\xA9", 15000),
                    k_too_long + "15,057 characters as shown (escapes and wrapper included), at "
                                 "most 10,000 fit"},
        RefusedBody{"Bell", "s", "line1\nab\x07",
                    "message body holds the control character U+0007 at character 9 (line 2, "
                    "column 3)" +
                        k_only_controls},
        RefusedBody{"Nul", "s", std::string("a\0b", 3),
                    "message body holds the control character U+0000 at character 2 (line 1, "
                    "column 2)" +
                        k_only_controls},
        RefusedBody{"EscapeAfterWideCharacters", "s", "\xC3\xA9\xE2\x82\xAC\x1B[31m",
                    "message body holds the control character U+001B at character 3 (line 1, "
                    "column 3)" +
                        k_only_controls},
        RefusedBody{"FormFeedOnALaterLine", "s", "a\r\nb\n\tc\x0C",
                    "message body holds the control character U+000C at character 8 (line 3, "
                    "column 3)" +
                        k_only_controls},
        RefusedBody{
            "VerticalTab", "s", "\x0B",
            "message body holds the control character U+000B at character 1 (line 1, column 1)" +
                k_only_controls},
        RefusedBody{
            "UnitSeparator", "s", "x\x1F",
            "message body holds the control character U+001F at character 2 (line 1, column 2)" +
                k_only_controls},
        RefusedBody{"NoncharacterFFFF", "s", "\xC3\xA9\n\xEF\xBF\xBDx\xEF\xBF\xBF",
                    "message body holds the noncharacter U+FFFF at character 5 (line 2, column "
                    "3), which XML cannot hold and the agent's host refuses"},
        RefusedBody{"NoncharacterFFFE", "s", "\xEF\xBF\xBE",
                    "message body holds the noncharacter U+FFFE at character 1 (line 1, column "
                    "1), which XML cannot hold and the agent's host refuses"}),
    [](const ::testing::TestParamInfo<RefusedBody>& info) { return info.param.name; });

// What a turn can show is accepted to its last character, and every byte is kept: the
// characters XML allows (tab, line feed, carriage return, DEL and C1 controls) included.
TEST_F(Deliver, AcceptsABodyThatJustFitsATurnAndKeepsEveryByte) {
  // The second body takes 19,886 bytes but 9,943 characters, so it fits. The third holds 1,988
  // ampersands, which escape to 9,940 characters and make 9,997 with the overhead; one more would
  // give 10,002.
  const std::string bodies[] = {std::string(9943, 'x'), testing::repeated("\xC3\xA9", 9943),
                                std::string(9943 / 5, '&'),
                                "tab\there\r\nCR LF\n DEL\x7F C1\xC2\x85 \n"};
  for (const std::string& body : bodies) {
    EXPECT_NO_THROW(deliver("chain-agent", "s", body)) << body.substr(0, 40);
  }
  Database db(m_perch + "/spool.db", SQLITE_OPEN_READWRITE);
  // The four deliveries share one spool, and ordering by id returns them as they were sent, to be
  // matched one by one.
  Statement rows = db.prepare("SELECT body FROM messages ORDER BY id");
  for (const std::string& body : bodies) {
    ASSERT_TRUE(rows.step());
    // Compared inside EXPECT_TRUE so that a mismatch prints the first 40 bytes and not two bodies
    // of thousands.
    EXPECT_TRUE(rows.column_text(0) == body) << body.substr(0, 40);
  }
}

}  // namespace
}  // namespace kez
