// kez killed with SIGKILL at random moments: the spool stays sound and no acknowledged message
// is lost or shown twice to a host.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reliability/hook_output.hpp"
#include "reliability/kez_fixture.hpp"
#include "reliability/load_scale.hpp"
#include "reliability/spool_inspect.hpp"

namespace reliability {
namespace {

namespace fs = std::filesystem;

// RELIABILITY_SEED replays a failed run; otherwise each run draws a new seed.
std::uint64_t crash_seed() {
  if (const char* seed = std::getenv("RELIABILITY_SEED"); seed != nullptr && *seed != '\0') {
    return std::stoull(seed);
  }
  return std::random_device{}();
}

struct Launch {
  enum class Kind { deliver, hook_check } kind;
  std::string body;  // for a deliver
  testkit::Child child;
};

// What all hook-checks of the test showed, by how they ended.
struct Sightings {
  std::map<std::string, int> by_successful;  // body -> times shown by a hook-check that exited 0
  std::set<std::string> by_killed;           // bodies in complete output of a killed hook-check
};

TEST(KezUnderCrashes, SigkillAtRandomMomentsLosesNoAcknowledgedMessage) {
  const std::uint64_t seed = crash_seed();
  SCOPED_TRACE("replay with RELIABILITY_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);

  const int rounds = scaled(100, 10);
  constexpr int k_delivers_per_round = 4;
  constexpr int k_checks_per_round = 2;
  const std::string agent = "crash-agent";
  const std::string session = "crash-session";
  KezHome home;
  const fs::path perch = home.create_perch(agent, session);

  std::set<std::string> sent;
  std::set<std::string> acked;
  Sightings seen;
  int killed = 0;

  auto record_check = [&](const testkit::ProcessResult& result) {
    if (result.out.empty()) {
      return;
    }
    if (result.term_signal == 0) {
      ASSERT_TRUE(result.exited_with(0)) << result.describe();
      const HookReading output = parse_hook_check_output(result.out);
      for (const ShownMessage& message : output.messages) {
        seen.by_successful[message.body] += 1;
      }
      return;
    }
    // Killed: a host discards a failed hook's output, but if the kill came after the commit
    // the messages are no longer pending; note what it printed in full.
    try {
      for (const ShownMessage& message : parse_hook_check_output(result.out).messages) {
        seen.by_killed.insert(message.body);
      }
    } catch (const MalformedOutput&) {
      // Killed while writing: nothing complete was shown.
    }
  };

  // Round 0 kills nothing: its length sets the first window in which later rounds kill. The
  // window then follows the processes' lifetimes (it shrinks while most kills come too late and
  // grows while nearly all land), so that kills fall across the whole life of a process (start,
  // stdin, commit, output, exit) on fast and slow (sanitized, loaded) machines alike.
  std::chrono::microseconds kill_window{0};
  int killed_after_output = 0;
  for (int round = 0; round <= rounds; ++round) {
    std::vector<Launch> launches;
    for (int i = 0; i < k_delivers_per_round; ++i) {
      const std::string body = "crash r" + std::to_string(round) + " d" + std::to_string(i) + " " +
                               std::string(1 + random() % 3000, 'x');
      sent.insert(body);
      launches.push_back(
          Launch{Launch::Kind::deliver, body, testkit::Child(home.deliver(agent, "sender"), body)});
    }
    for (int i = 0; i < k_checks_per_round; ++i) {
      launches.push_back(Launch{Launch::Kind::hook_check, "",
                                testkit::Child(home.hook_check(), hook_event(session))});
    }
    // Kill about half of them, each after its own delay within the window.
    std::vector<std::pair<std::int64_t, std::size_t>> kills;  // delay in microseconds, launch
    for (std::size_t i = 0; round > 0 && i < launches.size(); ++i) {
      if (random() % 2 == 0) {
        kills.emplace_back(static_cast<std::int64_t>(random() % (kill_window.count() + 1)), i);
      }
    }
    std::sort(kills.begin(), kills.end());
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [delay, index] : kills) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(delay));
      launches[index].child.kill(SIGKILL);
    }
    int killed_this_round = 0;
    for (Launch& launch : launches) {
      const testkit::ProcessResult result = launch.child.wait();
      killed_this_round += result.term_signal == SIGKILL ? 1 : 0;
      if (launch.kind == Launch::Kind::deliver) {
        if (result.exited_with(0)) {
          acked.insert(launch.body);
        } else {
          ASSERT_EQ(result.term_signal, SIGKILL) << "deliver failed: " << result.describe();
        }
      } else {
        ASSERT_TRUE(result.exited_with(0) || result.term_signal == SIGKILL)
            << "hook-check failed: " << result.describe();
        ASSERT_TRUE(result.term_signal != 0 || result.err.empty()) << result.describe();
        killed_after_output += result.term_signal != 0 && !result.out.empty() ? 1 : 0;
        record_check(result);
      }
    }
    killed += killed_this_round;
    if (round == 0) {
      kill_window = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
    } else if (!kills.empty()) {
      const double landed = static_cast<double>(killed_this_round) / kills.size();
      kill_window = std::chrono::microseconds(
          static_cast<std::int64_t>(kill_window.count() * (landed < 0.5   ? 0.7
                                                           : landed > 0.9 ? 1.3
                                                                          : 1.0)));
    }
    kill_window = std::clamp(kill_window, std::chrono::microseconds(200),
                             std::chrono::microseconds(2'000'000));
    if (fs::exists(perch / "spool.db")) {
      const SpoolState spool = inspect_spool(perch / "spool.db");
      ASSERT_EQ(spool.integrity, "ok") << "after round " << round;
    }
  }

  // Every acknowledged message is now pending or was shown.
  const SpoolState before_drain = inspect_spool(perch / "spool.db");
  ASSERT_EQ(before_drain.integrity, "ok");
  std::map<std::string, bool> pending;  // body -> pending
  for (const SpoolRow& row : before_drain.rows) {
    EXPECT_TRUE(sent.contains(row.body))
        << "a row holds a body nobody sent (torn write?): " << row.body.substr(0, 80);
    EXPECT_TRUE(pending.emplace(row.body, row.delivered == 0).second)
        << "stored twice: " << row.body.substr(0, 80);
  }
  int delivered_after_kill = 0;
  for (const std::string& body : acked) {
    const auto row = pending.find(body);
    ASSERT_NE(row, pending.end()) << "acknowledged but not in the spool: " << body.substr(0, 80);
    if (row->second) {
      continue;
    }
    if (seen.by_successful.contains(body)) {
      continue;
    }
    // Marked delivered without a successful hook-check: only a kill after the commit may do
    // that, and that hook-check had printed the message in full.
    EXPECT_TRUE(seen.by_killed.contains(body))
        << "lost: marked delivered but never shown: " << body.substr(0, 80);
    ++delivered_after_kill;
  }

  // The final drain shows each pending message once more, and nothing else.
  for (std::size_t pass = 0; pass <= sent.size(); ++pass) {
    const testkit::ProcessResult result = testkit::run(home.hook_check(), hook_event(session));
    ASSERT_TRUE(result.exited_with(0)) << result.describe();
    if (result.out.empty()) {
      break;
    }
    record_check(result);
  }
  for (const auto& [body, times] : seen.by_successful) {
    EXPECT_EQ(times, 1) << "shown " << times
                        << " times by successful hook-checks: " << body.substr(0, 80);
    EXPECT_TRUE(pending.contains(body)) << "shown but not in the spool: " << body.substr(0, 80);
  }
  for (const auto& [body, was_pending] : pending) {
    if (was_pending) {
      EXPECT_TRUE(seen.by_successful.contains(body))
          << "pending before the final drain, never shown: " << body.substr(0, 80);
    }
  }
  const SpoolState after = inspect_spool(perch / "spool.db");
  EXPECT_EQ(after.integrity, "ok");
  EXPECT_TRUE(std::all_of(after.rows.begin(), after.rows.end(),
                          [](const SpoolRow& row) { return row.delivered != 0; }));
  EXPECT_FALSE(fs::exists(perch / ".has-messages"));

  std::printf(
      "crash test: seed %llu, %d rounds, final kill window %lld us, %d processes killed "
      "(%d hook-checks after printing), %zu of %zu messages acknowledged, %d delivered "
      "by a hook-check killed after its commit\n",
      static_cast<unsigned long long>(seed), rounds, static_cast<long long>(kill_window.count()),
      killed, killed_after_output, acked.size(), sent.size(), delivered_after_kill);
}

}  // namespace
}  // namespace reliability
