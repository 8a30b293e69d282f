#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kez {

// What a hook has to say on stderr, each entry one line.
struct HookReport {
  // Problems that did not stop the hook from doing its job.
  std::vector<std::string> problems;
  // Set when there was no session to act for: no session id, an unusable one, or one that no
  // perch's info.json names. The hook then printed nothing and changed no file.
  std::optional<std::string> failure;
};

// `kez hook-check`: reads the hook event from `input_fd`, resolves its session to a perch,
// removes the perch's .idle-ready marker and drains its pending messages, writing the hook
// output to `output_fd` (nothing when nothing is pending); removes .has-messages once nothing
// is pending. A marker that cannot be removed is a problem in the report and never stops or
// undoes the drain. A reader that takes longer than two seconds to take the output fails the
// write, as a closed pipe does: the drain is rolled back, so the spool's lock is never held
// waiting on the host for longer. With no session to act for it returns a report with `failure`
// set; it throws RuntimeFailure when it cannot do its job otherwise (an unreadable or corrupt
// spool, say). Either way it has then written nothing to `output_fd` and marked nothing delivered.
HookReport run_hook_check(int input_fd, int output_fd);

// `kez hook-idle`: reads the hook event from `input_fd`, resolves its session to a perch and
// creates the perch's .idle-ready marker. Writes nothing to stdout and leaves the spool and the
// inbox alone. With no session to act for it returns a report with `failure` set; it throws
// RuntimeFailure when it cannot do its job otherwise.
HookReport run_hook_idle(int input_fd);

}  // namespace kez
