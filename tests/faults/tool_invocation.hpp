// One call of fake_kez as its behaviours see it, and the real kez that a sound
// behaviour hands the call to.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testkit/process.hpp"

namespace faults {

struct Invocation {
  std::vector<std::string> arguments;  // argv[1...]
  std::string input;                   // every byte of stdin
  std::filesystem::path kezery;        // $ZEB_HOME/kezery ($HOME/.zeb/kezery); empty when neither
  std::optional<std::filesystem::path> perch;  // the perch the call concerns, when one is found
  std::string session_id;                      // of a hook call; empty for deliver
  // deliver: where its agent id stands in `arguments`, after any `--ttl N`;
  // the sender id follows it.
  std::size_t agent_argument = 1;
  // Its stdout is a pipe whose reader is gone (the host closed it unread):
  // every write to it fails.
  bool stdout_unread = false;

  // argv[1], or "" when there is none.
  std::string subcommand() const;
};

// Reads what a call concerns from its arguments, its input and the
// environment: a hook's session id (the event's `session_id`, else
// KEZ_SESSION_ID) and the perch kez takes for it (the one the session cache
// names while that perch's info.json names the session, else the newest
// info.json that names it, the first name of those equally new);
// deliver's perch from its agent id; whether anyone reads its stdout. Reads
// files; changes nothing.
Invocation make_invocation(std::vector<std::string> arguments, std::string input);

// A process that a call starts once it has printed: `sleep <seconds>`, with
// the call's stdout and stderr or /dev/null in their place.
struct Descendant {
  std::string seconds;  // sleep's argument
  bool holds_stdout = false;
  bool holds_stderr = false;
  bool waited_for = false;   // the call ends only once it has
  bool own_session = false;  // it leaves the call's process group and session
};

// What fake_kez prints itself and how it ends.
struct Outcome {
  std::string out;
  std::string err;
  int exit_code = 0;
  int raise_signal = 0;  // when not 0, the process ends by this signal instead of exiting
  std::optional<Descendant> descendant{};
  // When not 0, stdout is closed once written and the call works on this
  // long before it writes stderr and ends.
  std::chrono::milliseconds works_after_closing_stdout{0};
};

// Runs the real kez of the build with the call's arguments and input in
// fake_kez's own environment, with `environment` applied, and working
// directory, and returns what it printed and its exit status (128 + the
// signal when a signal ended it). Throws std::system_error when it cannot be
// run.
Outcome run_real_kez(const Invocation& invocation,
                     const std::vector<testkit::EnvChange>& environment = {});

// Hands the call to the real kez of the build whole: it gets the call's
// arguments and input, and fake_kez's own stdout and stderr, so that what it
// prints reaches the caller as it writes it, and a caller that stopped
// reading is kez's to meet. Returns its exit status as run_real_kez does,
// with nothing left for fake_kez to print.
Outcome hand_to_real_kez(const Invocation& invocation);

// The perches of `kezery` whose info.json names a session, in name order,
// each with that session; perches without a readable one are skipped.
std::vector<std::pair<std::filesystem::path, std::string>> registered_perches(
    const std::filesystem::path& kezery);

}  // namespace faults
