/*
 * Pins down the exact text that format_process_run and shell_word produce, indentation and line
 * feeds included. The first test varies one base run, hook_check_run, through a table of endings
 * and compares each entry with a shared head plus the row's own tail. The second fills the
 * optional fields that the table leaves unset, and the third calls shell_word directly. Byte
 * counts in the expected text follow from the literals, so the two must change together.
 */
#include "runner/process_transcript.hpp"

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

using namespace std::chrono_literals;

// Sets neither exit_status nor signal_name, so a row that adds neither reads as an unknown end.
// The input is a borrowed view that stays valid in copies of the run, as it points at a string
// literal.
ProcessRun hook_check_run() {
  ProcessRun run;
  run.command = {"/opt/kez/bin/kez", "hook-check"};
  run.environment = {{"HOME", "/tmp/.tmpAbc123"},
                     {"USERPROFILE", "/tmp/.tmpAbc123"},
                     {"ZEB_HOME", "/tmp/.tmpAbc123/.zeb"},
                     {"KEZ_SESSION_ID", "test-session-msg-002"}};
  run.input = R"({"session_id":"test-session-msg-002"})";
  run.started = true;
  // Shown with three decimals, so 0.0042 s reads 0.004 s.
  run.duration = 0.0042s;
  return run;
}

// Ends after the stdin line, up to which the rows agree; a line about the input taken already
// belongs to the tail.
constexpr std::string_view k_hook_check_head =
    "$ /opt/kez/bin/kez hook-check\n"
    "  env: HOME=/tmp/.tmpAbc123 USERPROFILE=/tmp/.tmpAbc123 ZEB_HOME=/tmp/.tmpAbc123/.zeb "
    "KEZ_SESSION_ID=test-session-msg-002\n"
    "  stdin (37 bytes): {\"session_id\":\"test-session-msg-002\"}\n";

TEST(ProcessTranscript, EachWayARunEndsReadsAsOneBlock) {
  struct Row {
    std::string what;
    ProcessRun run;
    std::string tail;  // the entry after k_hook_check_head
  };
  std::vector<Row> rows;
  {
    ProcessRun run = hook_check_run();
    run.exit_status = 1;
    run.stderr_bytes = "kez: something went wrong\n";
    rows.push_back({"exit status and stderr", run,
                    "  exit: 1 after 0.004 s\n"
                    "  stdout (0 bytes)\n"
                    "  stderr (26 bytes): kez: something went wrong\\n\n"});
  }
  {
    ProcessRun run = hook_check_run();
    run.signal_name = "SIGKILL";
    run.duration = 2.0013s;
    run.problem = "hook-check did not exit within 2 s; its process group was killed";
    // Two lines of 8 bytes make the 16. Output of two lines goes below its label, indented by four
    // spaces.
    run.stdout_bytes = "{\"a\":1}\n{\"b\":2}\n";
    rows.push_back({"time limit", run,
                    "  killed by SIGKILL after 2.001 s\n"
                    "  problem: hook-check did not exit within 2 s; its process group was killed\n"
                    "  stdout (16 bytes):\n"
                    "    {\"a\":1}\\n\n"
                    "    {\"b\":2}\\n\n"
                    "  stderr (0 bytes)\n"});
  }
  {
    ProcessRun run = hook_check_run();
    run.exit_status = 0;
    // The line feed in the name must come out as a backslash and an n, or it would split the
    // problem line.
    run.problem = "hook-check left a process holding its stdout open (pid 4242: sl\neep)";
    rows.push_back({"holder, a control character in its name", run,
                    "  exit: 0 after 0.004 s\n"
                    "  problem: hook-check left a process holding its stdout open (pid 4242: "
                    "sl\\neep)\n"
                    "  stdout (0 bytes)\n"
                    "  stderr (0 bytes)\n"});
  }
  {
    ProcessRun run = hook_check_run();
    // Zero differs from none here: the line about the bytes taken must appear.
    run.input_taken = 0;
    run.exit_status = 0;
    rows.push_back({"stdin closed before any of the input was taken", run,
                    "  stdin: 0 of 37 bytes taken; the tool closed it\n"
                    "  exit: 0 after 0.004 s\n"
                    "  stdout (0 bytes)\n"
                    "  stderr (0 bytes)\n"});
  }
  {
    ProcessRun run = hook_check_run();
    run.input_taken = 16;
    run.signal_name = "SIGSEGV";
    rows.push_back({"stdin closed part of the way, then a crash", run,
                    "  stdin: 16 of 37 bytes taken; the tool closed it\n"
                    "  killed by SIGSEGV after 0.004 s\n"
                    "  stdout (0 bytes)\n"
                    "  stderr (0 bytes)\n"});
  }
  {
    ProcessRun run = hook_check_run();
    // Only the stdout line changes to the fixed text; stderr is still shown.
    run.stdout_unread = true;
    run.exit_status = 0;
    run.stderr_bytes = "kez: write stdout: Broken pipe\n";
    rows.push_back({"stdout closed unread by the host", run,
                    "  exit: 0 after 0.004 s\n"
                    "  stdout: closed unread\n"
                    "  stderr (31 bytes): kez: write stdout: Broken pipe\\n\n"});
  }
  {
    ProcessRun run = hook_check_run();
    rows.push_back({"never reaped", run,
                    "  end: unknown after 0.004 s\n"
                    "  stdout (0 bytes)\n"
                    "  stderr (0 bytes)\n"});
  }
  {
    ProcessRun run = hook_check_run();
    // The base run's duration stays set, yet neither it nor the streams may show up in the entry.
    run.started = false;
    run.problem = "failed to spawn hook-check: No such file or directory";
    rows.push_back({"not started", run,
                    "  not started\n"
                    "  problem: failed to spawn hook-check: No such file or directory\n"});
  }
  for (const Row& row : rows) {
    EXPECT_EQ(format_process_run(row.run), std::string(k_hook_check_head) + row.tail) << row.what;
  }
}

TEST(ProcessTranscript, CommandAndEnvironmentReadBackInAShell) {
  ProcessRun run;
  // The space, the quote and the empty word each force quoting, while deliver stays bare.
  run.command = {"/a dir/kez", "deliver", "it's", ""};
  run.environment = {{"HOME", "/tmp/x y"}, {"EMPTY", ""}};
  run.unset_environment = {"KEZ_SESSION_ID", "TZ"};
  run.file_size_limit = 32768;
  run.open_file_limit = 1024;
  run.input = "Chain test message\n";
  // The duration keeps its default of zero, hence 0.000 s below.
  run.started = true;
  run.exit_status = 0;
  EXPECT_EQ(format_process_run(run),
            "$ '/a dir/kez' deliver 'it'\\''s' ''\n"
            "  env: HOME='/tmp/x y' EMPTY=''\n"
            "  env unset: KEZ_SESSION_ID TZ\n"
            "  files: none may grow past 32768 bytes\n"
            "  descriptors: at most 1024 open at once\n"
            "  stdin (19 bytes): Chain test message\\n\n"
            "  exit: 0 after 0.000 s\n"
            "  stdout (0 bytes)\n"
            "  stderr (0 bytes)\n");
}

TEST(ProcessTranscript, ShellWordsQuoteOnlyWhatNeedsIt) {
  // Holds each of the ten punctuation marks that need no quoting, so dropping one from the list
  // fails here.
  EXPECT_EQ(shell_word("test-session_1@a.b:c,d+e%f=g/h"), "test-session_1@a.b:c,d+e%f=g/h");
  EXPECT_EQ(shell_word("a$b"), "'a$b'");
  EXPECT_EQ(shell_word("tab\there"), "'tab\\there'");
  // Between the outer quotes stand the four characters '\'' that replace the one quote.
  EXPECT_EQ(shell_word("'"), "''\\'''");
}

}  // namespace
}  // namespace runner
