// One run of a child process as an entry of a case's transcript: what the
// case gave it and what it did, in a fixed, readable layout.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace runner {

// What is known of one child process run, whether or not it went well.
struct ProcessRun {
  std::vector<std::string> command;  // the program, then its arguments
  // The environment entries set for the child alone, in the order set; the
  // inherited rest is not shown.
  std::vector<std::pair<std::string, std::string>> environment;
  // The names taken out of the inherited environment for the child alone.
  std::vector<std::string> unset_environment;
  // The size past which none of its files could grow (RLIMIT_FSIZE), as on a full disk.
  std::optional<std::uint64_t> file_size_limit;
  // The most descriptors it could hold open at once (RLIMIT_NOFILE), where the run set it.
  std::optional<std::uint64_t> open_file_limit{};
  std::string_view input;  // the bytes meant for its stdin, borrowed
  // How many of them its stdin took before the child closed it, when it
  // closed it before taking them all; none when it took every byte.
  std::optional<std::size_t> input_taken;
  // Its stdout was closed unread before it started, as a host does that
  // stopped reading: there was nothing to read of it.
  bool stdout_unread = false;
  bool started = false;
  std::optional<int> exit_status;  // set when it exited
  std::string signal_name;         // e.g. "SIGKILL" when a signal ended it; empty otherwise
  std::chrono::duration<double> duration{};  // from its start until it ended, or until given up
  // What went wrong on the caller's side (it could not be started, it hung,
  // it left its output open...); empty when nothing did.
  std::string problem;
  std::string stdout_bytes;  // what was read of each, also when the run failed
  std::string stderr_bytes;
};

// The entry, ending in a line feed:
//   $ <program> <arguments...>          words quoted for a POSIX shell where needed
//     env: NAME=value ...               only when entries were set
//     env unset: NAME ...               only when names were taken out
//     files: none may grow past N bytes only with a file size limit
//     stdin (N bytes): ...              as show_stream writes it
//     stdin: T of N bytes taken; the tool closed it
//                                       only when it closed stdin early
//     exit: 0 after 0.004 s             or "killed by SIGKILL after ...", or
//                                       "end: unknown after ..." when neither
//                                       is known, or "not started"
//     problem: ...                      only when there was one
//     stdout (N bytes): ...             both streams, only when it started;
//     stderr (N bytes): ...             "stdout: closed unread" for a stdout
//                                       closed before the start
std::string format_process_run(const ProcessRun& run);

// `word` as a POSIX shell reads it back: unchanged when it holds only
// characters that need no quoting, else in single quotes; bytes that
// escape_bytes would escape are shown escaped.
std::string shell_word(std::string_view word);

}  // namespace runner
