// Process groups that do not outlive the program that started them, however it ends.
//
// A program that leads its children into process groups of their own can end them all with a
// signal to each group, but only while it runs: SIGKILL (a test runner's time limit, the OOM
// killer, `kill -9`) gives it no chance, and the groups are left running. So the program's
// first kept group starts its group keeper: a watchdog process forked from it, which reads
// "keep group G" and "forget group G" from a pipe whose only writer is the program and, when
// that pipe reaches its end (the program is gone, by whatever means), sends SIGKILL to every
// group still kept and exits.
//
// The watchdog holds none of the program's descriptors but its end of that pipe (so it never
// keeps a child's output open), leads a process group of its own (so a signal to the
// program's group does not take it along), and ignores SIGINT, SIGTERM, SIGHUP and SIGQUIT:
// only the end of its program decides when it acts, and once it has acted it exits.
//
// A child's group can only be kept once the child runs, and the program may end in between: so
// before it starts such a child the program has the keeper expect it (ExpectedGroup), naming a
// pipe the child will hold as a standard descriptor. Should the program end before it keeps the
// group, the keeper finds the processes that hold that pipe and kills them and their groups
// (runner/pipe_holders.hpp: Linux's /proc, macOS's libproc; elsewhere the moment between the
// child's start and its keeping stays open). A child that the program is starting when it ends
// holds the keeper's pipe until its exec (a copy of the program's descriptors, closed on exec),
// so by the keeper's turn it holds the expected pipe.
//
// On Windows there is nothing to keep: a job object made with KILL_ON_JOB_CLOSE ends its
// processes when the program's last handle to it closes, which the system does however the
// program ends. There a KeptGroup does nothing, nor does an ExpectedGroup.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace runner {

// How many groups the keeper keeps at once, at most.
inline constexpr std::size_t k_max_kept_groups = 4096;

// One process group kept by the program's group keeper, from construction until forget() or
// destruction. Move-only; a default-constructed or moved-from one keeps nothing.
//
// A group is forgotten before its leader is reaped: until then its id cannot come to name
// another group, so the keeper never kills a stranger's.
//
// Thread-safe: groups may be kept and forgotten from any thread. A child that this program
// forks without exec holds the keeper's pipe too, and the keeper then waits for its end as well
// (children started with exec do not: the pipe is close-on-exec).
class KeptGroup {
 public:
  KeptGroup() = default;
  // Has the keeper keep process group `group` (its leader's pid; the leader not reaped yet),
  // starting the keeper first if this program has none. Throws std::runtime_error naming the
  // operation and the cause (a std::system_error where a call failed) when the keeper cannot be
  // started or told, std::length_error when it keeps k_max_kept_groups already and
  // std::invalid_argument when `group` is not above 0; the group is not kept then.
  explicit KeptGroup(pid_t group);
  KeptGroup(KeptGroup&& other) noexcept;
  KeptGroup& operator=(KeptGroup&& other) noexcept;
  KeptGroup(const KeptGroup&) = delete;
  KeptGroup& operator=(const KeptGroup&) = delete;
  ~KeptGroup() { forget(); }

  // The group kept; 0 when none is.
  pid_t group() const { return m_group; }

  // Has the keeper forget the group: the program's end leaves it alone from now on. Does
  // nothing when no group is kept. Never throws: a keeper that cannot be told any more is one
  // that is gone, and keeps nothing.
  void forget() noexcept;

 private:
  friend class ExpectedGroup;
  KeptGroup(pid_t group, unsigned long long expected_pipe);

  pid_t m_group = 0;  // 0 once forgotten or moved from
};

// A child about to be started, from before its start until its group is kept (keep()) or the
// start is given up (destruction). Move-only; a moved-from one expects nothing.
class ExpectedGroup {
 public:
  ExpectedGroup() = default;
  // Has the keeper expect a child that will hold the pipe end that `pipe_end` is (this program's
  // descriptor of the end that the child gets a copy of), starting the keeper first if this
  // program has none. Throws as KeptGroup's constructor does, and std::system_error naming the
  // operation when `pipe_end` is no pipe or cannot be looked at. Where the system cannot find a
  // pipe's holders, expects nothing.
  explicit ExpectedGroup(int pipe_end);
  ExpectedGroup(ExpectedGroup&& other) noexcept;
  ExpectedGroup& operator=(ExpectedGroup&& other) noexcept;
  ExpectedGroup(const ExpectedGroup&) = delete;
  ExpectedGroup& operator=(const ExpectedGroup&) = delete;
  ~ExpectedGroup() { withdraw(); }

  // Keeps the started child's group `group` (as KeptGroup's constructor, which it throws as)
  // and, in the same order to the keeper, stops expecting the child: no moment is left in which
  // the keeper has neither. Expects nothing afterwards, whether it threw or not.
  KeptGroup keep(pid_t group);

 private:
  void withdraw() noexcept;

  unsigned long long m_pipe = 0;  // the pipe's identity (pipe_holders); 0: nothing expected
};

// The pid of this program's group keeper, which is started first if the program has none (0 on
// Windows, where there is none). Throws as KeptGroup's constructor does. A program may call it
// early to fail before its first child rather than at it, and to have the watchdog forked while few
// threads run.
pid_t group_keeper_pid();

}  // namespace runner
