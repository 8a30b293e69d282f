#include "runner/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "runner/check.hpp"
#include "runner/test_support.hpp"

namespace runner::pool_test {
namespace {

using namespace std::chrono_literals;
using testing::make_case;

// A guard against hanging: how long a case waits for something that must
// happen before it gives up and fails. Never reached when the runner works.
constexpr auto k_give_up_after = 30s;

class RecordingObserver : public CaseObserver {
 public:
  void case_finished(const CaseResult& result) override {
    std::lock_guard lock(m_mutex);
    finished_names.emplace_back(result.descriptor->name);
  }
  void case_running_long(const CaseDescriptor& descriptor, std::chrono::nanoseconds) override {
    std::lock_guard lock(m_mutex);
    long_running_names.emplace_back(descriptor.name);
    long_running_reported.test_and_set();
    long_running_reported.notify_all();
  }

  std::vector<std::string> finished_names;
  std::vector<std::string> long_running_names;
  std::atomic_flag long_running_reported;

 private:
  std::mutex m_mutex;
};

std::vector<const CaseDescriptor*> pointers_to(std::span<const CaseDescriptor> cases) {
  std::vector<const CaseDescriptor*> pointers;
  for (const CaseDescriptor& descriptor : cases) pointers.push_back(&descriptor);
  return pointers;
}

// Two cases that each wait for the other to arrive: they pass only when they
// run at the same time.
std::optional<std::latch> g_meeting;

void wait_for_partner() {
  g_meeting->count_down();
  const auto deadline = std::chrono::steady_clock::now() + k_give_up_after;
  while (!g_meeting->try_wait()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the other case never ran at the same time");
    std::this_thread::yield();
  }
}

TEST(Pool, TwoThreadsRunTwoCasesAtOnce) {
  g_meeting.emplace(2);
  constexpr CaseDescriptor cases[] = {make_case("meet_a", wait_for_partner),
                                      make_case("meet_b", wait_for_partner)};
  RecordingObserver observer;
  const auto results = run_cases(pointers_to(cases), 2, observer);
  ASSERT_EQ(results.size(), 2u);
  for (const CaseResult& result : results)
    EXPECT_TRUE(result.passed) << result.descriptor->name << ": " << result.failure_text;
}

// Two cases that meet (so they surely run at once) and then write into their
// own contexts: each result must hold its own entries and nothing of the
// other's, and both see the run's settings. They fail at the end, as only a
// failed case's kept directories are reported.
void record_into_context(std::string_view name) {
  CaseContext* const context = current_case_context();
  if (context == nullptr) throw std::runtime_error("no context for the running case");
  if (context->settings().timeout != std::chrono::seconds(7))
    throw std::runtime_error("the case does not see the run's settings");
  context->add_transcript_entry(std::string(name) + " first");
  wait_for_partner();
  context->add_transcript_entry(std::string(name) + " second");
  context->add_kept_directory(std::string("/kept/") + std::string(name));
  throw Failure("recorded");
}

TEST(Pool, EachCaseHasAContextOfItsOwn) {
  g_meeting.emplace(2);
  constexpr CaseDescriptor cases[] = {make_case("context_a", [] { record_into_context("a"); }),
                                      make_case("context_b", [] { record_into_context("b"); })};
  RecordingObserver observer;
  CaseSettings settings;
  settings.timeout = std::chrono::seconds(7);
  const auto results =
      run_cases(pointers_to(cases), 2, observer, k_long_running_threshold, settings);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& [result, name] : {std::pair{&results[0], "a"}, {&results[1], "b"}}) {
    EXPECT_EQ(result->failure_text, "recorded");
    EXPECT_EQ(result->transcript, (std::vector<std::string>{std::string(name) + " first",
                                                            std::string(name) + " second"}));
    EXPECT_EQ(result->kept_directories,
              std::vector<std::filesystem::path>{std::string("/kept/") + name});
  }
  EXPECT_EQ(current_case_context(), nullptr) << "a context outlived its case";
}

// Cases that record how many of them run at once and on which threads.
std::atomic<int> g_running{0};
std::atomic<int> g_most_running{0};
std::mutex g_threads_mutex;
std::set<std::thread::id> g_threads;

void count_overlap() {
  const int now_running = ++g_running;
  int most = g_most_running.load();
  while (now_running > most && !g_most_running.compare_exchange_weak(most, now_running)) {
  }
  {
    std::lock_guard lock(g_threads_mutex);
    g_threads.insert(std::this_thread::get_id());
  }
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // give an overlap a chance
  --g_running;
}

TEST(Pool, OneThreadRunsCasesOneAfterAnother) {
  g_most_running = 0;
  g_threads.clear();
  constexpr CaseDescriptor cases[] = {make_case("a", count_overlap), make_case("b", count_overlap),
                                      make_case("c", count_overlap), make_case("d", count_overlap),
                                      make_case("e", count_overlap)};
  RecordingObserver observer;
  const auto results = run_cases(pointers_to(cases), 1, observer);
  EXPECT_EQ(results.size(), 5u);
  EXPECT_EQ(g_most_running.load(), 1);
  EXPECT_EQ(g_threads.size(), 1u);
  EXPECT_EQ(observer.finished_names, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

void pass() {}
void fail() {
  throw std::runtime_error("broken on purpose");
}

TEST(Pool, AFailingCaseDoesNotStopTheOthers) {
  constexpr CaseDescriptor cases[] = {make_case("a", fail), make_case("b", pass),
                                      make_case("c", fail), make_case("d", pass),
                                      make_case("e", pass)};
  RecordingObserver observer;
  const auto results = run_cases(pointers_to(cases), 2, observer);
  ASSERT_EQ(results.size(), 5u);
  const bool expected_passed[] = {false, true, false, true, true};
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].descriptor, &cases[i]) << "results keep the order of the cases";
    EXPECT_EQ(results[i].passed, expected_passed[i]) << cases[i].name;
  }
  EXPECT_EQ(results[0].failure_text, "broken on purpose");
  EXPECT_EQ(observer.finished_names.size(), 5u);
}

// A case that stays running until the pool has said it runs long.
RecordingObserver* g_observer = nullptr;

void run_until_reported_long() {
  const auto deadline = std::chrono::steady_clock::now() + k_give_up_after;
  while (!g_observer->long_running_reported.test()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("never reported as running long");
    std::this_thread::sleep_for(1ms);
  }
  // Stay a while past several more thresholds: a repeated notice would show.
  std::this_thread::sleep_for(50ms);
}

TEST(Pool, ALongRunningCaseIsReportedOnceAndTheRunGoesOn) {
  RecordingObserver observer;
  g_observer = &observer;
  constexpr CaseDescriptor cases[] = {make_case("quick", pass),
                                      make_case("slow", run_until_reported_long)};
  const auto results = run_cases(pointers_to(cases), 2, observer, 5ms);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[1].passed) << results[1].failure_text;
  // Only "slow" is sure to run long; a descheduled "quick" might too.
  EXPECT_EQ(
      std::count(observer.long_running_names.begin(), observer.long_running_names.end(), "slow"),
      1);
  g_observer = nullptr;
}

TEST(Pool, NoCasesNoWork) {
  RecordingObserver observer;
  EXPECT_TRUE(run_cases({}, 4, observer).empty());
}

}  // namespace
}  // namespace runner::pool_test
