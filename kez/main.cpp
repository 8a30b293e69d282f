// The command table of kez: reads the command line, runs one command and maps its errors to
// exit statuses (0 success, 1 failure at run time, 2 usage error or refused input). Hooks
// always exit 0: a failing hook would disturb the host's turn.
#include <cstdio>
#include <string_view>
#include <variant>

#include "command_line.hpp"
#include "deliver_command.hpp"
#include "errors.hpp"
#include "hook_commands.hpp"
#include "platform/process_environment.hpp"

namespace {

constexpr int k_exit_success = 0;
constexpr int k_exit_failure = 1;
constexpr int k_exit_usage = 2;

void print_problem(std::string_view message) {
  std::fprintf(stderr, "kez: %.*s\n", static_cast<int>(message.size()), message.data());
}

int deliver(const kez::DeliverRequest& request) {
  try {
    auto outcome = kez::run_deliver(request, kez::k_stdin_fd);
    if (outcome.warning) print_problem(*outcome.warning);
    return k_exit_success;
  } catch (const kez::RefusedInput& error) {
    print_problem(error.what());
    return k_exit_usage;
  } catch (const std::exception& error) {
    print_problem(error.what());
    return k_exit_failure;
  }
}

template <typename Hook>
int hook(Hook run) {
  try {
    kez::HookReport report = run();
    for (const auto& problem : report.problems) print_problem(problem);
    if (report.failure) print_problem(*report.failure);
  } catch (const std::exception& error) {
    print_problem(error.what());
  }
  return k_exit_success;
}

int run(const kez::Command& command) {
  switch (command.kind) {
    case kez::Command::Kind::deliver:
      return deliver(command.deliver);
    case kez::Command::Kind::hook_check:
      return hook([] { return kez::run_hook_check(kez::k_stdin_fd, kez::k_stdout_fd); });
    case kez::Command::Kind::hook_idle:
      return hook([] { return kez::run_hook_idle(kez::k_stdin_fd); });
  }
  return k_exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
  // A host that stops reading must make a write fail (and the drain roll back), not kill kez.
  kez::prepare_standard_streams();

  kez::Command command;
  if (kez::parse_plain_command_line(argc, argv, command)) return run(command);
  kez::ParsedCommandLine parsed = kez::parse_command_line(argc, argv);
  if (const int* exit_status = std::get_if<int>(&parsed)) return *exit_status;
  return run(std::get<kez::Command>(parsed));
}
