#include "runner/interrupt_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace runner::interrupt_gate_test {
namespace {

using namespace std::chrono_literals;

// A guard against hanging: how long a test waits for what must happen. Never reached when the
// gate works.
constexpr std::chrono::milliseconds k_patience = 10s;

// Whether `done` turns true within `patience`.
bool becomes_true(const std::atomic<bool>& done, std::chrono::milliseconds patience) {
  const auto give_up_at = std::chrono::steady_clock::now() + patience;
  while (!done && std::chrono::steady_clock::now() < give_up_at) std::this_thread::sleep_for(1ms);
  return done;
}

// A directory with a file in it, in the system's temporary directory, removed by the test's end
// if the gate did not remove it.
class WorkDirectory {
 public:
  WorkDirectory()
      : m_path(std::filesystem::temp_directory_path() /
               ("interrupt-gate-" + std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(m_path / "inside");
    std::ofstream(m_path / "inside" / "file.txt") << "made by a case\n";
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  ~WorkDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Once closed, a gate keeps every thread that comes to it for good: a test's gate is made with
// new and left, reachable and never destroyed, to the end of the program, with the threads that
// wait at it.
InterruptGate& new_gate() {
  static std::vector<InterruptGate*>* const gates = new std::vector<InterruptGate*>;
  gates->push_back(new InterruptGate);
  return *gates->back();
}

// A thread that lists `directory` at `gate` and, once `come_back` is set, comes to the gate
// again, as a case does at its next step: it stops there once the gate is closed.
void start_owner(InterruptGate& gate, const std::filesystem::path& directory,
                 std::atomic<bool>& listed, std::atomic<bool>& come_back,
                 std::atomic<bool>& passed_again) {
  std::thread([&gate, directory, &listed, &come_back, &passed_again] {
    {
      const InterruptGate::Pass pass = gate.enter();
      gate.add_directory(directory);
    }
    listed = true;
    while (!come_back) std::this_thread::sleep_for(1ms);
    const InterruptGate::Pass pass = gate.enter();
    passed_again = true;  // only when the gate was open
  }).detach();
}

// close() returns only once every pass under way is given back: no step that started before the
// interrupt is still making a directory or starting a child when the interrupt ends them.
TEST(InterruptGate, ClosesOnceEveryPassUnderWayIsGivenBack) {
  InterruptGate& gate = new_gate();
  std::atomic<bool> closed = false;
  std::optional<InterruptGate::Pass> held(gate.enter());
  std::thread closer([&] {
    gate.close();
    closed = true;
  });
  EXPECT_FALSE(becomes_true(closed, 50ms)) << "closed while a pass was held";
  held.reset();
  EXPECT_TRUE(becomes_true(closed, k_patience)) << "not closed once the pass was given back";
  closer.join();
}

// The interrupt removes a directory only once its owner has stopped at the closed gate, so that
// the owner cannot write into it again; the owner never passes.
TEST(InterruptGate, RemovesADirectoryOnceItsOwnerHasStoppedAtTheClosedGate) {
  InterruptGate& gate = new_gate();
  const WorkDirectory directory;
  static std::atomic<bool> listed = false;
  static std::atomic<bool> come_back = false;
  static std::atomic<bool> passed_again = false;
  start_owner(gate, directory.path(), listed, come_back, passed_again);
  ASSERT_TRUE(becomes_true(listed, k_patience));
  gate.close();

  std::atomic<bool> removed = false;
  std::thread remover([&] {
    gate.remove_directories(k_patience);
    removed = true;
  });
  EXPECT_FALSE(becomes_true(removed, 50ms)) << "removed before its owner stopped at the gate";
  EXPECT_TRUE(std::filesystem::exists(directory.path() / "inside" / "file.txt"));
  come_back = true;
  EXPECT_TRUE(becomes_true(removed, k_patience)) << "not removed once its owner stopped";
  remover.join();
  EXPECT_FALSE(std::filesystem::exists(directory.path())) << directory.path();
  EXPECT_FALSE(passed_again) << "the owner passed the closed gate";
}

// An owner that never comes back (a step that hangs) holds the removal up only until the limit;
// then the directory is removed anyway. A directory taken off the list is left alone.
TEST(InterruptGate, RemovesAtTheLimitWhatAnOwnerThatNeverComesBackListedAndNothingElse) {
  InterruptGate& gate = new_gate();
  const WorkDirectory listed;
  const WorkDirectory let_go;
  {
    const InterruptGate::Pass pass = gate.enter();
    gate.add_directory(listed.path());
    gate.add_directory(let_go.path());
    gate.remove_directory(let_go.path());
  }
  gate.close();
  gate.remove_directories(100ms);
  EXPECT_FALSE(std::filesystem::exists(listed.path())) << listed.path();
  EXPECT_TRUE(std::filesystem::exists(let_go.path() / "inside" / "file.txt")) << let_go.path();
}

}  // namespace
}  // namespace runner::interrupt_gate_test
