/*
 * Runs the cases of one round on worker threads while the calling thread watches for cases that
 * take long. Workers claim indexes from a shared counter under m_mutex, run the case unlocked and
 * store the result at the case's own index, so results keep the order of `cases`. Starts and
 * finishes are signalled through m_changed to the watcher. Both sides call the observer without
 * the mutex, so its methods can run at the same time on several threads.
 */
#include "runner/pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "runner/joining_thread.hpp"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

// What the watching thread knows of one case.
struct CaseSlot {
  std::optional<Clock::time_point> started;  // empty until a worker takes the case
  bool finished = false;
  bool reported_long = false;
};

class Pool {
 public:
  Pool(std::span<const CaseDescriptor* const> cases, CaseObserver& observer,
       const CaseSettings& settings, unsigned round)
      : m_cases(cases),
        m_observer(observer),
        m_settings(settings),
        m_round(round),
        m_slots(cases.size()),
        m_results(cases.size()) {}

  std::vector<CaseResult> run(unsigned threads, std::chrono::nanoseconds threshold) {
    {
      // No more workers than cases, and 0 threads count as 1: 8 threads for 3 cases give 3. With
      // no cases there are no workers and watch returns at once.
      const auto worker_count = std::min<std::size_t>(std::max(threads, 1u), m_cases.size());
      std::vector<JoiningThread> workers;
      workers.reserve(worker_count);
      for (std::size_t i = 0; i < worker_count; ++i) workers.emplace_back([this] { work(); });
      watch(threshold);
    }  // joins the workers
    return std::move(m_results);
  }

 private:
  void work() {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(m_mutex);
        if (m_next == m_cases.size()) return;
        index = m_next++;
        m_slots[index].started = Clock::now();
      }
      // The watcher may be asleep without a deadline and must take this case's into account.
      m_changed.notify_all();
      CaseResult result = execute_case(*m_cases[index], m_settings, m_round);
      result.round = m_round;
      // Called before the case counts as finished, so run cannot return while a report is still
      // under way.
      m_observer.case_finished(result);
      {
        std::lock_guard lock(m_mutex);
        m_results[index] = std::move(result);
        m_slots[index].finished = true;
        ++m_finished;
      }
      m_changed.notify_all();
    }
  }

  // Waits for every case to finish, telling the observer once about each case
  // that runs past `threshold`. Sleeps until the next such deadline, no longer.
  void watch(std::chrono::nanoseconds threshold) {
    std::unique_lock lock(m_mutex);
    while (m_finished < m_cases.size()) {
      const auto now = Clock::now();
      auto next_deadline = Clock::time_point::max();
      std::vector<const CaseDescriptor*> running_long;
      for (std::size_t i = 0; i < m_slots.size(); ++i) {
        CaseSlot& slot = m_slots[i];
        if (!slot.started || slot.finished || slot.reported_long) continue;
        const auto deadline = *slot.started + threshold;
        if (now >= deadline) {
          // Set before the lock is released, so the next scan does not report the case again.
          slot.reported_long = true;
          running_long.push_back(m_cases[i]);
        } else {
          next_deadline = std::min(next_deadline, deadline);
        }
      }
      if (!running_long.empty()) {
        lock.unlock();
        for (const CaseDescriptor* descriptor : running_long)
          m_observer.case_running_long(*descriptor, threshold);
        lock.lock();
        // Cases may have started or finished while the lock was released, and their signals are
        // gone, so scan again before sleeping.
        continue;
      }
      // No started case has a deadline ahead, so only a signal can bring news.
      if (next_deadline == Clock::time_point::max())
        m_changed.wait(lock);
      else
        m_changed.wait_until(lock, next_deadline);
    }
  }

  std::span<const CaseDescriptor* const> m_cases;
  CaseObserver& m_observer;
  const CaseSettings& m_settings;
  const unsigned m_round;
  std::mutex m_mutex;
  std::condition_variable m_changed;  // a case started or finished
  std::size_t m_next = 0;             // the next case a worker takes
  std::size_t m_finished = 0;
  std::vector<CaseSlot> m_slots;
  std::vector<CaseResult> m_results;
};

}  // namespace

unsigned default_thread_count() {
  return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<CaseResult> run_cases(std::span<const CaseDescriptor* const> cases, unsigned threads,
                                  CaseObserver& observer,
                                  std::chrono::nanoseconds long_running_threshold,
                                  const CaseSettings& settings, unsigned round) {
  Pool pool(cases, observer, settings, round);
  return pool.run(threads, long_running_threshold);
}

}  // namespace runner
