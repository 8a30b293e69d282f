#include "hook_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "database.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "spool.hpp"
#include "test_support.hpp"
#include "utf8.hpp"

namespace kez {
namespace {

// A home with the perch "agent" registered for session "sess"; hooks run with their stdout
// captured in a file.
class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::set_environment("ZEB_HOME", m_home / ".zeb");
    testing::set_environment("KEZ_SESSION_ID", std::nullopt);
    testing::write_file(m_perch + "/info.json", R"({"kez_id":"agent","session_id":"sess"})");
  }
  void TearDown() override {
    testing::set_environment("ZEB_HOME", std::nullopt);
    testing::set_environment("KEZ_SESSION_ID", std::nullopt);
  }

  // Runs hook-check with `event` on stdin; returns what it printed.
  std::string check(const std::string& event = R"({"session_id":"sess"})") {
    UniqueFd input(testing::input_fd(m_home, event));
    std::string out_path = m_home / "stdout";
    UniqueFd output(testing::output_fd(out_path));
    m_report = run_hook_check(input.get(), output.get());
    return testing::read_file(out_path);
  }

  void enqueue(const std::string& from, const std::string& body) {
    Spool::open_for_delivery(m_perch + "/spool.db").enqueue(from, body, 0, 0);
  }

  static std::string context_of(const std::string& output) {
    return nlohmann::json::parse(output)["hookSpecificOutput"]["additionalContext"];
  }

  testing::TempDir m_home;
  std::string m_perch = m_home / ".zeb/kezery/agent";
  HookReport m_report;
};

TEST_F(Hooks, CheckWithNothingQueuedPrintsNothingCreatesNoSpoolAndClearsMarkers) {
  testing::write_file(m_perch + "/.idle-ready", "");
  testing::write_file(m_perch + "/.has-messages", "");
  EXPECT_EQ(check(), "");
  EXPECT_FALSE(testing::exists(m_perch + "/spool.db"));
  EXPECT_FALSE(testing::exists(m_perch + "/.idle-ready"));
  EXPECT_FALSE(testing::exists(m_perch + "/.has-messages"));
  EXPECT_EQ(testing::read_file(m_home / ".zeb/kezery/.session-cache"), "sess\tagent\n");
}

TEST_F(Hooks, CheckPrintsTheHostJsonAndShowsEachMessageOnce) {
  enqueue("friend", "Hello from integration test");
  enqueue("x", "a<b & c");
  testing::write_file(m_perch + "/.has-messages", "");
  std::string output = check(R"({"session_id":"sess","hook_event_name":"PostToolUse"})");
  auto parsed = nlohmann::json::parse(output);
  EXPECT_EQ(parsed["hookSpecificOutput"]["hookEventName"], "PostToolUse") << output;
  EXPECT_EQ(context_of(output),
            "<kez_messages><message from=\"friend\">Hello from integration test</message>"
            "<message from=\"x\">a&lt;b &amp; c</message></kez_messages>");
  EXPECT_FALSE(testing::exists(m_perch + "/.has-messages"));
  EXPECT_EQ(check(), "") << "a drained message was shown again";
}

TEST_F(Hooks, CheckDefaultsTheEventNameAndFallsBackToTheEnvironmentSession) {
  enqueue("friend", "hi");
  testing::set_environment("KEZ_SESSION_ID", "sess");
  std::string output = check("not json at all");
  EXPECT_EQ(nlohmann::json::parse(output)["hookSpecificOutput"]["hookEventName"],
            "UserPromptSubmit")
      << output;
}

TEST_F(Hooks, CheckSplitsAnOverBudgetQueueAcrossRunsKeepingTheMarker) {
  // Three messages of about 4,000 characters: two fit in one context, the third waits.
  for (char c : std::string("abc")) enqueue("s", std::string(4000, c));
  testing::write_file(m_perch + "/.has-messages", "");
  std::string first = context_of(check());
  EXPECT_LE(code_point_count(first), 10000u);
  EXPECT_NE(first.find("aaaa"), std::string::npos);
  EXPECT_NE(first.find("bbbb"), std::string::npos);
  EXPECT_EQ(first.find("cccc"), std::string::npos);
  EXPECT_TRUE(testing::exists(m_perch + "/.has-messages")) << "marker removed while pending";

  std::string second = context_of(check());
  EXPECT_NE(second.find("cccc"), std::string::npos);
  EXPECT_EQ(second.find("aaaa"), std::string::npos);
  EXPECT_FALSE(testing::exists(m_perch + "/.has-messages"));
}

// A row that another program (or an older kez) queued, too long for one turn: shown cut with a
// note saying so, then delivered like any shown row; the next row waits for the next turn.
TEST_F(Hooks, CheckShowsARowTooLongForATurnCutWithANoteAndDeliversIt) {
  enqueue("s", std::string(15000, 'x'));
  enqueue("friend", "next");
  testing::write_file(m_perch + "/.has-messages", "");
  std::string first = context_of(check());
  EXPECT_EQ(first, "<kez_messages><message from=\"s\">" + std::string(9870, 'x') +
                       "\n[kez: message cut to fit one turn; 5,130 of 15,000 characters not "
                       "shown]</message></kez_messages>");
  EXPECT_EQ(code_point_count(first), 10000u);
  EXPECT_TRUE(testing::exists(m_perch + "/.has-messages")) << "marker removed while pending";
  EXPECT_EQ(context_of(check()),
            "<kez_messages><message from=\"friend\">next</message></kez_messages>")
      << "the cut row was shown again or the next one lost";
  EXPECT_FALSE(testing::exists(m_perch + "/.has-messages"));
  EXPECT_EQ(check(), "");
}

// Rows written by other programs may hold controls that XML forbids, in the body or the
// sender id: they are shown as their pictures, and every other byte as it is.
TEST_F(Hooks, CheckShowsForbiddenControlsOfRowsAsTheirPictures) {
  enqueue(std::string("bell\x07"), std::string("nul\0 esc\x1B tab\t cr\r lf\n del\x7F", 27));
  std::string output = check();
  EXPECT_EQ(
      context_of(output),
      "<kez_messages><message from=\"bell\xE2\x90\x87\">nul\xE2\x90\x80 esc\xE2\x90\x9B tab\t "
      "cr\r lf\n del\x7F</message></kez_messages>")
      << output;
}

TEST_F(Hooks, CheckOnACorruptSpoolFailsPrintingNothingAndTouchingNothing) {
  std::string garbage(4096, 'g');
  testing::write_file(m_perch + "/spool.db", garbage);
  testing::write_file(m_perch + "/.has-messages", "");
  EXPECT_THROW(check(), RuntimeFailure);
  EXPECT_EQ(testing::read_file(m_home / "stdout"), "");
  EXPECT_EQ(testing::read_file(m_perch + "/spool.db"), garbage);
  EXPECT_TRUE(testing::exists(m_perch + "/.has-messages"));
}

TEST_F(Hooks, UnknownOrMissingSessionFailsPrintingNothingAndTouchingNothing) {
  testing::write_file(m_perch + "/.idle-ready", "");
  EXPECT_EQ(check(R"({"session_id":"someone-else"})"), "");
  ASSERT_TRUE(m_report.failure);
  EXPECT_NE(m_report.failure->find("no perch's info.json names session 'someone-else'"),
            std::string::npos)
      << *m_report.failure;
  EXPECT_EQ(check(""), "");
  ASSERT_TRUE(m_report.failure);
  EXPECT_NE(m_report.failure->find("no session id in the hook event or in KEZ_SESSION_ID"),
            std::string::npos)
      << *m_report.failure;
  UniqueFd input(testing::input_fd(m_home, R"({"session_id":"someone-else"})"));
  HookReport idle = run_hook_idle(input.get());
  ASSERT_TRUE(idle.failure);
  EXPECT_TRUE(testing::exists(m_perch + "/.idle-ready")) << "hook-check must leave the marker";
  EXPECT_FALSE(testing::exists(m_home / ".zeb/kezery/.session-cache"));
}

// A marker kez cannot remove is told, and the drain still commits: the same messages must not
// come back on every turn.
TEST_F(Hooks, MarkersThatCannotBeRemovedNeitherStopNorUndoTheDrain) {
  enqueue("friend", "once only");
  std::filesystem::create_directories(m_perch + "/.idle-ready");
  std::filesystem::create_directories(m_perch + "/.has-messages");
  std::string output = check();
  EXPECT_EQ(context_of(output),
            "<kez_messages><message from=\"friend\">once only</message>"
            "</kez_messages>");
  ASSERT_EQ(m_report.problems.size(), 2u);
  EXPECT_NE(m_report.problems[0].find("remove '" + m_perch + "/.idle-ready'"), std::string::npos)
      << m_report.problems[0];
  EXPECT_NE(m_report.problems[1].find("remove '" + m_perch + "/.has-messages'"), std::string::npos)
      << m_report.problems[1];
  EXPECT_EQ(check(), "") << "the drain was rolled back";
}

// An event over the limit is read to its end, so that the host's writer never meets a closed
// pipe, and counts as no event.
TEST_F(Hooks, OversizedEventIsReadToItsEndAndIgnored) {
  enqueue("friend", "via the environment");
  testing::set_environment("KEZ_SESSION_ID", "sess");
  testing::PipeEnds pipe = testing::make_pipe();
  UniqueFd& read_end = pipe.read_end;
  UniqueFd& write_end = pipe.write_end;
  std::string event =
      R"({"session_id":"someone-else","padding":")" + std::string((64 << 20) + 1, ' ') + "\"}";
  std::string writer_error;
  std::thread writer([&] {
    try {
      write_fd(write_end.get(), event, "pipe");
    } catch (const RuntimeFailure& error) {
      writer_error = error.what();
    }
    write_end = UniqueFd();
  });
  std::string out_path = m_home / "stdout";
  UniqueFd output(testing::output_fd(out_path));
  testing::ignore_broken_pipe_signal();  // a writer cut off must see the error, not die
  m_report = run_hook_check(read_end.get(), output.get());
  read_end = UniqueFd();  // a reader that stopped early leaves the writer blocked: unblock it
  writer.join();
  EXPECT_EQ(writer_error, "") << "kez stopped reading before the end";
  EXPECT_NE(testing::read_file(out_path).find("via the environment"), std::string::npos);
}

TEST_F(Hooks, IdleSetsTheMarkerAndLeavesSpoolAndInboxAlone) {
  enqueue("friend", "still pending");
  testing::write_file(m_perch + "/inbox/1-99999.msg", "__REPLY_TO__:late\nbody");
  UniqueFd input(testing::input_fd(m_home, R"({"session_id":"sess","hook_event_name":"Stop"})"));
  run_hook_idle(input.get());
  EXPECT_TRUE(testing::exists(m_perch + "/.idle-ready"));
  EXPECT_TRUE(testing::exists(m_perch + "/inbox/1-99999.msg"));
  Database db(m_perch + "/spool.db", SQLITE_OPEN_READWRITE);
  Statement count = db.prepare("SELECT COUNT(*) FROM messages WHERE delivered = 0");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int64(0), 1);
}

}  // namespace
}  // namespace kez
