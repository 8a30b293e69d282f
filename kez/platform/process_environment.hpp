// What kez takes from the process it runs in: its environment and its standard streams.
#pragma once

#include <optional>
#include <string>

namespace kez {

// The standard streams as the descriptors the commands read and write.
constexpr int k_stdin_fd = 0;
constexpr int k_stdout_fd = 1;

// Makes the standard streams carry bytes unchanged and a write to a reader that is gone fail
// (so that a drain rolls back) rather than end the process. Called once, first thing in main.
void prepare_standard_streams();

// The id of this process, which names its temporary files.
long current_process_id();

// The value of the environment variable `name` as UTF-8; empty when it is unset.
std::optional<std::string> environment_variable(const char* name);

// The user's home directory as the environment gives it: HOME, and on Windows, where HOME is
// seldom set, USERPROFILE when HOME is unset or empty. Empty when none is set (or all are
// empty).
std::optional<std::string> home_directory();

// The variables home_directory() reads, for messages: "HOME", or "HOME or USERPROFILE".
const char* home_variable_names();

}  // namespace kez
