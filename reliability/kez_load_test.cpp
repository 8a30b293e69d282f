// Many kez processes at once on one perch: no message lost, none shown twice, every drain
// within the host's 10,000-character budget.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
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

// What the host keeps of one hook's additionalContext.
constexpr std::size_t k_budget = host_reading::k_context_characters;

// Everything the hook-checks of one test showed, shared by the reader threads.
class ShownLog {
 public:
  // Counts showings per body, so a body handed out by two hook-checks ends at 2 and the test can
  // tell it from a single showing. Both maps change under one lock, so a body with a count also
  // has a sender.
  void add(const HookReading& output) {
    std::lock_guard lock(m_mutex);
    for (const ShownMessage& message : output.messages) {
      m_times_shown[message.body] += 1;
      m_sender[message.body] = message.from;
    }
  }
  void add_failure(std::string failure) {
    std::lock_guard lock(m_mutex);
    m_failures.push_back(std::move(failure));
  }
  // These accessors return references without taking the lock, so call them only once the reader
  // threads are joined.
  const std::map<std::string, int>& times_shown() const { return m_times_shown; }
  const std::map<std::string, std::string>& sender() const { return m_sender; }
  const std::vector<std::string>& failures() const { return m_failures; }

 private:
  std::mutex m_mutex;
  std::map<std::string, int> m_times_shown;
  std::map<std::string, std::string> m_sender;
  std::vector<std::string> m_failures;
};

// Runs one hook-check and records what it showed; returns how many messages it showed.
std::size_t check_once(const KezHome& home, const std::string& session, ShownLog& log) {
  const testkit::ProcessResult result = testkit::run(home.hook_check(), hook_event(session));
  // Any stderr output counts as a failure, even with exit code 0. A failure returns 0 just as an
  // empty drain does, so it also ends the final drain loop; only the log tells the two apart.
  if (!result.exited_with(0) || !result.err.empty()) {
    log.add_failure("hook-check: " + result.describe());
    return 0;
  }
  if (result.out.empty()) {
    return 0;
  }
  try {
    const HookReading output = parse_hook_check_output(result.out);
    // Within one drain a sender's messages come in the order they were delivered.
    std::map<std::string, std::string> last_body_of;
    for (const ShownMessage& message : output.messages) {
      // try_emplace leaves an existing entry alone, so it->second is the sender's previous body.
      // With 'load w3 m0009' stored, 'load w3 m0010' passes, while m0008 or a second m0009 is
      // logged.
      auto [it, first] = last_body_of.try_emplace(message.from, message.body);
      if (!first && !(it->second < message.body)) {
        log.add_failure("hook-check showed '" + message.body + "' after '" + it->second + "'");
      }
      it->second = message.body;
    }
    log.add(output);
    return output.messages.size();
  } catch (const MalformedOutput& error) {
    log.add_failure(std::string("hook-check output: ") + error.what() + "\n" + result.out);
    return 0;
  }
}

// Eight writer threads run deliver processes while two reader threads drain the same session;
// after the join, the main thread drains what is left. The acknowledged bodies are then compared
// with the shown ones in both directions, and with the spool's rows. At full load that is 8 x 100
// = 800 messages.
TEST(KezUnderLoad, ConcurrentDeliversAndHookChecksLoseAndDuplicateNothing) {
  const int writers = 8;
  const int per_writer = scaled(100, 10);
  const int readers = 2;
  const std::string agent = "load-agent";
  const std::string session = "load-session";
  KezHome home;
  const fs::path perch = home.create_perch(agent, session);

  ShownLog log;
  std::mutex acked_mutex;
  std::map<std::string, std::string> acked;  // body -> sender
  std::vector<std::string> refused;
  std::atomic<int> writers_left{writers};

  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      const std::string sender = "sender-" + std::to_string(w);
      for (int i = 0; i < per_writer; ++i) {
        // Zero-padded so that a sender's bodies sort in delivery order.
        char body[64];
        std::snprintf(body, sizeof body, "load w%d m%04d", w, i);
        const testkit::ProcessResult result = testkit::run(home.deliver(agent, sender), body);
        // Locked only after the process has ended, so delivers overlap and just the bookkeeping is
        // serialized.
        std::lock_guard lock(acked_mutex);
        if (result.exited_with(0)) {
          acked.emplace(body, sender);
        } else {
          refused.push_back(std::string(body) + ": " + result.describe());
        }
      }
      // Counted down after this writer's last deliver has returned, so when a reader sees 0 no
      // further message can arrive. Whatever is still pending is left to the final drain.
      writers_left.fetch_sub(1);
    });
  }
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&] {
      while (writers_left.load() > 0) {
        check_once(home, session, log);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Final drain: each pass takes at least one message, so this many passes always suffice.
  for (int pass = 0; pass <= writers * per_writer; ++pass) {
    // With 800 messages shown one per pass, pass 801 gets the empty answer that ends the loop.
    if (check_once(home, session, log) == 0) {
      break;
    }
  }

  EXPECT_TRUE(refused.empty()) << refused.size()
                               << " delivers failed under contention; first: " << refused.front();
  EXPECT_TRUE(log.failures().empty())
      << log.failures().size() << " bad hook-checks; first: " << log.failures().front();
  EXPECT_EQ(acked.size(), static_cast<std::size_t>(writers * per_writer));

  int lost = 0;
  int duplicated = 0;
  for (const auto& [body, sender] : acked) {
    const auto shown = log.times_shown().find(body);
    if (shown == log.times_shown().end()) {
      ADD_FAILURE_AT(__FILE__, __LINE__) << "lost: '" << body << "' was acknowledged, never shown";
      ++lost;
    } else if (shown->second != 1) {
      ADD_FAILURE_AT(__FILE__, __LINE__)
          << "duplicated: '" << body << "' shown " << shown->second << " times";
      ++duplicated;
    } else {
      EXPECT_EQ(log.sender().at(body), sender) << body;
    }
    if (lost + duplicated > 10) {
      break;
    }
  }
  // The reverse direction catches a body altered on the way, or one that was shown although its
  // deliver reported failure.
  for (const auto& [body, times] : log.times_shown()) {
    EXPECT_TRUE(acked.contains(body)) << "shown but never acknowledged: '" << body << "'";
  }

  const SpoolState spool = inspect_spool(perch / "spool.db");
  EXPECT_EQ(spool.integrity, "ok");
  // Shown messages are expected to stay in the spool with delivered set to 1, so the rows must
  // match all acknowledged bodies, not just pending ones.
  EXPECT_EQ(spool.rows.size(), acked.size());
  for (const SpoolRow& row : spool.rows) {
    EXPECT_EQ(row.delivered, 1) << "still pending after the final drain: '" << row.body << "'";
  }
  EXPECT_FALSE(fs::exists(perch / ".has-messages")) << "marker left with nothing pending";
}

// A body of about `size` code points, unique through `index`, mixing one-, two- and three-byte
// characters and the characters that escaping lengthens.
std::string budget_body(int index, std::size_t size) {
  std::string body = "budget " + std::to_string(index) + ":";
  static const char* const k_pieces[] = {"plain text ", "caf\xC3\xA9 ", "\xE2\x82\xAC 5 ",
                                         "a<b ",        "c&d ",         "e>f "};
  // The index picks the first piece: index 7 starts at 7 % 6 = 1. Whole pieces are added, the
  // longest 11 characters, so a body can exceed `size` by up to 10.
  for (std::size_t i = 0; host_reading::characters(body) < size; ++i) {
    body += k_pieces[(i + static_cast<std::size_t>(index)) % std::size(k_pieces)];
  }
  return body;
}

// Delivers all sixty messages one after another before the first drain, so the expected order is
// simply that of `sent`. Each drain is checked for length and marker as it comes; the joined
// drains are then compared with `sent`.
TEST(KezUnderLoad, ManyPendingMessagesDrainOverSeveralHookChecksWithinTheBudget) {
  const std::string agent = "budget-agent";
  const std::string session = "budget-session";
  KezHome home;
  const fs::path perch = home.create_perch(agent, session);

  // About 60 x 700 code points before escaping: six or more drains. One body nearly fills a
  // turn alone (9,909 code points shown): it must still go, on its own.
  std::vector<ShownMessage> sent;
  for (int i = 0; i < 60; ++i) {
    // For example, i = 10 gives 500 + 3 * 60 = 680; the ordinary sizes run from 500 to 860.
    const std::size_t size = i == 23 ? 7500 : 500 + static_cast<std::size_t>(i % 7) * 60;
    sent.push_back(ShownMessage{"sender-" + std::to_string(i % 3), budget_body(i, size)});
    const testkit::ProcessResult result =
        testkit::run(home.deliver(agent, sent.back().from), sent.back().body);
    ASSERT_TRUE(result.exited_with(0)) << "deliver " << i << ": " << result.describe();
  }

  std::vector<HookReading> drains;
  for (std::size_t pass = 0; pass <= sent.size(); ++pass) {
    const testkit::ProcessResult result = testkit::run(home.hook_check(), hook_event(session));
    ASSERT_TRUE(result.exited_with(0)) << result.describe();
    ASSERT_EQ(result.err, "");
    if (result.out.empty()) {
      break;
    }
    drains.push_back(parse_hook_check_output(result.out));
    const HookReading& drain = drains.back();
    const std::size_t length = host_reading::characters(drain.context);
    // A message that is alone in its drain may exceed the budget, since no split could make it
    // fit.
    EXPECT_TRUE(length <= k_budget || drain.messages.size() == 1)
        << "drain " << drains.size() << " holds " << drain.messages.size() << " messages in "
        << length << " code points";

    // The wrapper takes 29 characters. Adding each message's rendered length gives an exact total,
    // so stray text or a cut message shows up as a difference.
    std::size_t expected_length = std::string_view("<kez_messages></kez_messages>").size();
    for (const ShownMessage& message : drain.messages) {
      expected_length += rendered_code_points(message);
    }
    EXPECT_EQ(length, expected_length) << "additionalContext is not the escaped messages alone";

    std::size_t shown_so_far = 0;
    for (const HookReading& d : drains) {
      shown_so_far += d.messages.size();
    }
    // The marker must exist exactly while something is pending: with 20 of 60 shown it has to be
    // there, with 60 of 60 it has to be gone.
    EXPECT_EQ(fs::exists(perch / ".has-messages"), shown_so_far < sent.size())
        << ".has-messages after drain " << drains.size() << " with " << shown_so_far << " of "
        << sent.size() << " shown";
  }

  std::vector<ShownMessage> shown;
  for (std::size_t d = 0; d < drains.size(); ++d) {
    shown.insert(shown.end(), drains[d].messages.begin(), drains[d].messages.end());
    // Whole messages in id order while they fit: the next one would not have.
    if (d + 1 < drains.size()) {
      // The context already includes the wrapper, so adding the next message gives the length this
      // drain would have had with it. Against 10,000, 9,400 + 700 = 10,100 justifies stopping,
      // while 9,200 + 700 = 9,900 fails the check.
      EXPECT_GT(host_reading::characters(drains[d].context) +
                    rendered_code_points(drains[d + 1].messages[0]),
                k_budget)
          << "drain " << d + 1 << " stopped although the next message fit";
    }
  }
  // The requested sizes alone add up to 47,320 characters, which needs five drains; escaping and
  // the markup around each message push it past that.
  EXPECT_GE(drains.size(), 6u);
  // Must hold before the loop below, which indexes `shown` by positions of `sent`.
  ASSERT_EQ(shown.size(), sent.size()) << "messages lost or shown twice";
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(shown[i].body, sent[i].body) << "message " << i << " out of order or altered";
    EXPECT_EQ(shown[i].from, sent[i].from) << "message " << i;
  }
}

}  // namespace
}  // namespace reliability
