// kez processes contending for one perch: the first deliveries to a perch with no spool yet,
// racing a hook-check, and a drain whose host is slow to read while a sender waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reliability/hook_output.hpp"
#include "reliability/kez_fixture.hpp"
#include "reliability/load_scale.hpp"

namespace reliability {
namespace {

namespace fs = std::filesystem;

// Far longer than any sound run; one that takes it is hanging and is killed.
constexpr std::chrono::seconds k_run_limit{30};

// Shows everything pending for `session`, one hook-check after another until one prints
// nothing; adds each shown body to `shown`.
void drain_all(const KezHome& home, const std::string& session, std::multiset<std::string>& shown) {
  for (int turn = 0; turn < 10; ++turn) {
    const testkit::ProcessResult check =
        testkit::run_within(home.hook_check(), hook_event(session), k_run_limit);
    ASSERT_TRUE(check.exited_with(0) && check.err.empty()) << "drain: " << check.describe();
    if (check.out.empty()) return;
    for (const ShownMessage& message : parse_hook_check_output(check.out).messages) {
      shown.insert(message.body);
    }
  }
  FAIL() << "still printing after 10 hook-checks";
}

// Two deliveries and a hook-check start together on a perch that has no spool: none may be
// refused or say anything, and both messages are shown exactly once.
TEST(KezContention, FirstDeliveriesToANewPerchRaceWithoutRefusal) {
  const int rounds = scaled(300, 20);
  int refused_rounds = 0;
  for (int round = 0; round < rounds && refused_rounds < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    KezHome home;
    const std::string session = "race-session-" + std::to_string(round);
    home.create_perch("racer", session);
    const std::string first = "first of round " + std::to_string(round);
    const std::string second = "second of round " + std::to_string(round);

    testkit::Child deliver_first(home.deliver("racer", "alice"), first);
    testkit::Child check(home.hook_check(), hook_event(session));
    testkit::Child deliver_second(home.deliver("racer", "bob"), second);
    const testkit::ProcessResult results[] = {deliver_first.wait_for(k_run_limit),
                                              check.wait_for(k_run_limit),
                                              deliver_second.wait_for(k_run_limit)};
    bool clean = true;
    for (const testkit::ProcessResult& result : results) {
      EXPECT_TRUE(result.exited_with(0) && result.err.empty()) << result.describe();
      clean = clean && result.exited_with(0) && result.err.empty();
    }
    if (!clean) {
      ++refused_rounds;
      continue;
    }
    std::multiset<std::string> shown;
    if (!results[1].out.empty()) {
      for (const ShownMessage& message : parse_hook_check_output(results[1].out).messages) {
        shown.insert(message.body);
      }
    }
    drain_all(home, session, shown);
    EXPECT_EQ(shown, (std::multiset<std::string>{first, second}));
  }
}

// A host that does not take a drain's output must not keep the spool locked: a delivery
// meanwhile succeeds, the drain gives up and is rolled back, and every message is shown once
// afterwards. One turn's output (some 40 KB at most) fits a pipe's usual 64 KiB, so the stalled
// hook-check writes into a FIFO cut down to one page, which nobody reads.
TEST(KezContention, SlowReaderDoesNotBlockDeliveries) {
  KezHome home;
  home.create_perch("slow", "slow-session");
  // The most bytes one turn shows: four-byte characters, as many as deliver takes from "friend".
  std::string big;
  for (int i = 0; i < 9938; ++i) big += "\xF0\x9F\x90\xA6";
  {
    const testkit::ProcessResult delivered =
        testkit::run_within(home.deliver("slow", "friend"), big, k_run_limit);
    ASSERT_TRUE(delivered.exited_with(0)) << delivered.describe();
  }

  const fs::path fifo = home.home() / "stalled-stdout";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Open for reading and writing, so that neither this open nor the writer's waits.
  const testkit::UniqueFd held(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(held) << std::strerror(errno);
  ASSERT_NE(::fcntl(held.get(), F_SETPIPE_SZ, 4096), -1) << std::strerror(errno);
  // The shell sends kez's stdout there: sh -c SCRIPT KEZ FIFO hook-check.
  testkit::Command stalled_check = home.hook_check();
  std::vector<std::string> args = {"-c", "out=$1; shift; exec \"$0\" \"$@\" >\"$out\"",
                                   stalled_check.program.string(), fifo.string()};
  args.insert(args.end(), stalled_check.args.begin(), stalled_check.args.end());
  stalled_check.program = "/bin/sh";
  stalled_check.args = std::move(args);
  testkit::Child stalled(stalled_check, hook_event("slow-session"));
  // Let it take the lock and fill the pipe; a delivery started before that proves nothing
  // but passes too.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const testkit::ProcessResult meanwhile = testkit::run_within(
      home.deliver("slow", "friend"), "sent while the host stalls", k_run_limit);
  EXPECT_TRUE(meanwhile.exited_with(0)) << meanwhile.describe();
  EXPECT_EQ(meanwhile.err, "");

  const testkit::ProcessResult gave_up = stalled.wait_for(k_run_limit);
  ASSERT_FALSE(gave_up.timed_out) << gave_up.describe();
  EXPECT_TRUE(gave_up.exited_with(0)) << gave_up.describe();
  EXPECT_NE(gave_up.err.find("kez: write 'stdout': the reader took more than"), std::string::npos)
      << gave_up.err;

  std::multiset<std::string> shown;
  drain_all(home, "slow-session", shown);
  EXPECT_EQ(shown.count(big), 1u) << "the stalled drain's message was lost or repeated";
  EXPECT_EQ(shown.count("sent while the host stalls"), 1u);
  EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
}  // namespace reliability
