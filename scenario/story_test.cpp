// A hook step's event as its run's stdin holds it, at the edge of the nesting kez reads.
#include "scenario/story.hpp"

#include <gtest/gtest.h>

#include "scenario/tell.hpp"

namespace scenario {
namespace {

// The deepest nesting of `json`, the value itself one level.
std::size_t levels(const nlohmann::ordered_json& json) {
  std::size_t deepest = 0;
  if (json.is_structured()) {
    for (const auto& member : json) deepest = std::max(deepest, levels(member));
  }
  return (json.is_structured() ? 1 : 0) + deepest;
}

Step post_tool_use() {
  Step step;
  step.kind = StepKind::hook_check;
  step.session = "sess-a1";
  step.event = {{"session_id", "sess-a1"}, {"hook_event_name", "PostToolUse"}};
  return step;
}

TEST(EventOnStdin, NestsTheEventExactlyAsDeepAsTheStepSays) {
  Step step = post_tool_use();
  EXPECT_EQ(event_on_stdin(step), step.event);
  EXPECT_EQ(event_name_read(step), "PostToolUse");
  for (const std::size_t deep : {k_most_event_levels, k_most_event_levels + 1}) {
    step.event_levels = deep;
    EXPECT_EQ(levels(event_on_stdin(step)), deep);
    EXPECT_EQ(event_on_stdin(step)["session_id"], "sess-a1");
  }
  EXPECT_EQ(event_name_read(step), "UserPromptSubmit") << "one level over: no event";
  step.event_levels = k_most_event_levels;
  EXPECT_EQ(event_name_read(step), "PostToolUse");
}

// An event padded to a size holds exactly that many bytes, the event itself
// first and white space after it; a byte over kez's 64 MiB counts as none.
TEST(EventOnStdin, PadsTheEventToExactlyTheBytesTheStepSays) {
  Step step = post_tool_use();
  const std::string plain = event_text(step);
  for (const std::size_t bytes : {k_most_event_bytes, k_most_event_bytes + 1}) {
    step.event_bytes = bytes;
    const std::string text = event_text(step);
    ASSERT_EQ(text.size(), bytes);
    EXPECT_TRUE(text.starts_with(plain));
    EXPECT_EQ(text.find_first_not_of(' ', plain.size()), std::string::npos);
    EXPECT_EQ(nlohmann::ordered_json::parse(text), step.event);
  }
  EXPECT_EQ(event_name_read(step), "UserPromptSubmit") << "a byte over: no event";
  step.event_bytes = k_most_event_bytes;
  EXPECT_EQ(event_name_read(step), "PostToolUse");
}

// Where the run is told its session: the event's session_id is dropped only
// for variable_only and neither, KEZ_SESSION_ID names the step's session but
// where the step says otherwise, and kez reads the step's session but where
// neither names it.
TEST(SessionGiven, TheEventAndTheVariableSayWhatTheStepSays) {
  struct Row {
    SessionGiven given;
    bool event_names_it;
    std::optional<std::string> variable;
    std::optional<std::string> read;
  };
  const Row rows[] = {
      {SessionGiven::event_and_variable, true, "sess-a1", "sess-a1"},
      {SessionGiven::event_only, true, "", "sess-a1"},
      {SessionGiven::variable_only, false, "sess-a1", "sess-a1"},
      {SessionGiven::variable_elsewhere, true, "sess-b1", "sess-a1"},
      {SessionGiven::neither, false, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    Step step = post_tool_use();
    step.session_given = row.given;
    step.variable_session = "sess-b1";
    const nlohmann::ordered_json event = event_on_stdin(step);
    EXPECT_EQ(event.contains("session_id"), row.event_names_it) << static_cast<int>(row.given);
    if (row.event_names_it) {
      EXPECT_EQ(event["session_id"], "sess-a1");
    }
    step.session_not_a_string = nullptr;
    if (!row.event_names_it) {
      EXPECT_TRUE(event_on_stdin(step)["session_id"].is_null()) << "a session_id of null";
    } else {
      EXPECT_EQ(event_on_stdin(step)["session_id"], "sess-a1");
    }
    EXPECT_EQ(event["hook_event_name"], "PostToolUse");
    EXPECT_EQ(session_variable(step), row.variable) << static_cast<int>(row.given);
    EXPECT_EQ(session_read(step), row.read) << static_cast<int>(row.given);
  }
}

// An event cut short ends right after its session_id member, which names
// another session: no JSON object, so the variable's session counts and the
// event's name is the default.
TEST(EventText, ACutEventEndsRightAfterASessionIdNamingAnotherSession) {
  Step step = post_tool_use();
  EXPECT_EQ(event_text(step), step.event.dump());
  step.session_given = SessionGiven::event_cut_short;
  step.variable_session = "sess-b1";
  EXPECT_EQ(event_text(step), R"({"session_id":"sess-b1",)");
  EXPECT_EQ(session_variable(step), "sess-a1");
  EXPECT_EQ(session_read(step), "sess-a1");
  EXPECT_EQ(event_name_read(step), "UserPromptSubmit");
}

// A run on a full disk says so where the story tells its command, and only
// there: a deliver and a hook alike.
TEST(TellStep, ARunOnAFullDiskSaysSoOnItsCommandLine) {
  Step check = post_tool_use();
  check.file_size_limit = 32768;
  Step deliver;
  deliver.agent = "agent-a";
  deliver.sender = "s";
  deliver.body = "hello";
  deliver.file_size_limit = 0;
  const std::string k_note = "   (a full disk: no file may grow past ";
  EXPECT_EQ(tell_step(deliver).substr(0, tell_step(deliver).find('\n')),
            "$ kez deliver agent-a s" + k_note + "0 bytes)");
  EXPECT_EQ(tell_step(check).substr(0, tell_step(check).find('\n')),
            "$ kez hook-check" + k_note + "32768 bytes)");
  check.file_size_limit.reset();
  EXPECT_EQ(tell_step(check).find("full disk"), std::string::npos);
}

// A run whose spool another program holds says how where the story tells
// its command.
TEST(TellStep, ARunWithItsSpoolHeldSaysHowOnItsCommandLine) {
  Step deliver;
  deliver.agent = "agent-a";
  deliver.sender = "s";
  deliver.body = "hello";
  deliver.held_agent = "agent-a";
  const auto first_line = [&] {
    const std::string told = tell_step(deliver);
    return told.substr(0, told.find('\n'));
  };
  deliver.spool_held = SpoolHeld::moment;
  EXPECT_EQ(first_line(),
            "$ kez deliver agent-a s   (another program holds agent-a's spool.db write lock as it "
            "starts, for 200 ms)");
  deliver.spool_held = SpoolHeld::moment_in_rollback_journal;
  EXPECT_EQ(first_line(),
            "$ kez deliver agent-a s   (another program puts agent-a's spool.db in a rollback "
            "journal and holds its write lock as it starts, for 200 ms)");
  deliver.spool_held = SpoolHeld::past_the_wait;
  EXPECT_EQ(first_line(),
            "$ kez deliver agent-a s   (another program holds agent-a's spool.db write lock until "
            "it has ended)");
  deliver.spool_held = SpoolHeld::none;
  EXPECT_EQ(first_line(), "$ kez deliver agent-a s");
}

// A hook-check whose stdout is a pipe of one page says so on its command line.
TEST(TellStep, AHookReadThroughAPipeOfOnePageSaysSo) {
  Step check = post_tool_use();
  check.stdout_pipe_small = true;
  EXPECT_EQ(tell_step(check).substr(0, tell_step(check).find('\n')),
            "$ kez hook-check   (its stdout a pipe of one page)");
}

}  // namespace
}  // namespace scenario
