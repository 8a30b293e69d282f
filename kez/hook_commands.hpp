#pragma once

#include <string>
#include <vector>

namespace kez {

// Problems a hook met that did not stop it from doing its job, each one line for stderr.
struct HookReport {
  std::vector<std::string> problems;
};

// `kez hook-check`: reads the hook event from `input_fd`, resolves its session to a perch,
// removes the perch's .idle-ready marker and drains its pending messages, writing the hook
// output to `output_fd` (nothing when nothing is pending); removes .has-messages once nothing
// is pending. Throws RuntimeFailure when it cannot do its job; it has then written nothing to
// `output_fd` and marked nothing delivered.
HookReport run_hook_check(int input_fd, int output_fd);

// `kez hook-idle`: reads the hook event from `input_fd`, resolves its session to a perch and
// creates the perch's .idle-ready marker. Writes nothing to stdout and leaves the spool and the
// inbox alone. Throws RuntimeFailure when it cannot do its job.
HookReport run_hook_idle(int input_fd);

}  // namespace kez
