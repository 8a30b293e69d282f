// What an interrupt of a program (Ctrl-C, SIGTERM) must not leave behind: the directories that
// its threads made for their work (the suite's fixture homes), listed here, and the child
// processes they start. Every step that makes such a directory, lets go of one or starts a child
// passes the gate. The interrupt closes it (close()), ends the children it knows of, then has the
// directories removed (remove_directories()): that waits until every thread that owns one has
// come to the closed gate, where it stops for good, so that what was removed cannot come back
// and no child starts after the kill.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace runner {

class InterruptGate {
 public:
  // The program's one gate. Never destroyed: threads may wait at it until the program ends.
  static InterruptGate& instance();

  // A gate of its own, for a test. It must outlive every thread that ever enters it (once
  // closed, they never leave): a test leaves one made with new to the end of the program.
  InterruptGate() = default;
  InterruptGate(const InterruptGate&) = delete;
  InterruptGate& operator=(const InterruptGate&) = delete;

  // Permission to pass the gate, given back when destroyed.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : m_gate(std::exchange(other.m_gate, nullptr)) {}
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (m_gate != nullptr) m_gate->leave();
    }

   private:
    friend class InterruptGate;
    explicit Pass(InterruptGate& gate) : m_gate(&gate) {}

    InterruptGate* m_gate;
  };

  // A pass for one step; once the gate is closed, never returns: the thread waits there for the
  // end of the process.
  Pass enter();

  // Lists `directory` as the calling thread's, and takes it off the list. Called holding a pass.
  void add_directory(std::filesystem::path directory);
  void remove_directory(const std::filesystem::path& directory);

  // Closes the gate for good, once every pass under way is given back.
  void close();

  // After close(): waits until the owner of every listed directory has stopped at the gate, then
  // removes every listed directory, trying again while a process that was just killed still
  // holds an entry in one. Gives up waiting and trying at `limit`; a directory left then stays.
  void remove_directories(std::chrono::milliseconds limit);

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds k_removal_retry_interval{10};

  struct ListedDirectory {
    std::filesystem::path path;
    std::thread::id owner;
  };

  void leave();

  std::mutex m_mutex;
  std::condition_variable m_changed;  // a pass given back, a thread stopped at the gate
  // The members below are guarded by m_mutex.
  bool m_closed = false;
  int m_passes = 0;  // passes held
  std::vector<ListedDirectory> m_directories;
  std::vector<std::thread::id> m_stopped;  // threads stopped at the closed gate
};

}  // namespace runner
