// What the runner hands the case running on a thread: the run's settings that
// a case's helpers read, and what a case leaves for its report beyond its
// failure text. One context per case run; nothing in it is shared between
// cases. A case may hand its context to threads of its own
// (CaseContextScope): what they add to it is kept in the order added.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// Settings of the whole run that cases may read. The same for every case.
struct CaseSettings {
  // How long a child process's output pipes may stay open after it has
  // exited before a case counts the holder as left behind.
  std::chrono::milliseconds leak_timeout{250};
  // How long one child process may run; none: as long as it takes.
  std::optional<std::chrono::seconds> timeout{};
  // Keep a failed case's scratch directories instead of deleting them.
  bool keep_failed = false;
  // Report a passed case's transcript too.
  bool show_output = false;
  // The run's seed when it has one (--shuffle, --seed N): what a case draws at
  // random derives from it, so that the seed replays the cases too.
  std::optional<std::uint64_t> seed{};
  // The outside tool the cases drive, as chosen when the run started (the
  // built-in path, --tool or its environment variable); empty when the
  // program declares none.
  std::string tool{};
};

// The per-case record. Created by the runner before a case starts and read by
// it after the case has ended.
class CaseContext {
 public:
  explicit CaseContext(const CaseSettings& settings, std::uint64_t seed = 0,
                       std::string_view case_name = {})
      : m_settings(settings), m_seed(seed), m_case_name(case_name) {}
  CaseContext(const CaseContext&) = delete;
  CaseContext& operator=(const CaseContext&) = delete;

  const CaseSettings& settings() const { return m_settings; }

  // The seed of whatever this case run draws at random (a schedule, an
  // order): the run's seed in its first round, one derived from it and the
  // round number in later rounds, a fresh one when the run has none. A case
  // whose failure depends on what it drew names the seed; `--seed N` with it
  // replays the draw.
  std::uint64_t seed() const { return m_seed; }

  // The name the case runs under: one function registered twice (a case and
  // a variant of it) tells the two apart by it.
  std::string_view case_name() const { return m_case_name; }

  // Appends one entry (e.g. one child process run, already formatted as text)
  // to the case's transcript; entries keep the order they were added in.
  void add_transcript_entry(std::string entry) {
    const std::lock_guard lock(m_mutex);
    m_transcript.push_back(std::move(entry));
  }
  // Read once the case has ended.
  const std::vector<std::string>& transcript() const { return m_transcript; }

  // Records a scratch directory that was kept because its case failed; the
  // report lists its files. Should the case pass after all, the runner
  // deletes the directory instead.
  void add_kept_directory(std::filesystem::path path) {
    const std::lock_guard lock(m_mutex);
    m_kept.push_back(std::move(path));
  }
  const std::vector<std::filesystem::path>& kept_directories() const { return m_kept; }

 private:
  const CaseSettings& m_settings;
  std::uint64_t m_seed;
  std::string_view m_case_name;
  std::mutex m_mutex;  // guards the two records while the case runs
  std::vector<std::string> m_transcript;
  std::vector<std::filesystem::path> m_kept;
};

// The context of the case running on the calling thread; null when the thread
// runs no case (e.g. a case function called directly by a unit test).
CaseContext* current_case_context();

// Makes `context` the calling thread's for the scope's lifetime, restoring the
// previous one (usually none) at its end.
class CaseContextScope {
 public:
  explicit CaseContextScope(CaseContext& context);
  CaseContextScope(const CaseContextScope&) = delete;
  CaseContextScope& operator=(const CaseContextScope&) = delete;
  ~CaseContextScope();

 private:
  CaseContext* m_previous;
};

}  // namespace runner
