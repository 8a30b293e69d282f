// The command table of kez: parses the command line, runs one command and maps its errors to
// exit statuses (0 success, 1 failure at run time, 2 usage error or refused input). Hooks
// always exit 0: a failing hook would disturb the host's turn.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "deliver_command.hpp"
#include "errors.hpp"
#include "hook_commands.hpp"

namespace {

constexpr int k_exit_success = 0;
constexpr int k_exit_failure = 1;
constexpr int k_exit_usage = 2;

// Writes one line "kez: <message>" to stderr. Control characters in the message (which may
// quote an argument or a file's content) are escaped, so a problem is always exactly one line.
void print_problem(std::string_view message) {
  std::string line = "kez: ";
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      line += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      line += escaped;
    } else {
      line += c;
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int deliver(const kez::DeliverRequest& request) {
  try {
    auto outcome = kez::run_deliver(request, STDIN_FILENO);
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
    for (const auto& problem : run().problems) print_problem(problem);
  } catch (const std::exception& error) {
    print_problem(error.what());
  }
  return k_exit_success;
}

}  // namespace

int main(int argc, char** argv) {
  // A host that stops reading must make a write fail (and the drain roll back), not kill kez.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"kez passes messages between agent sessions.", "kez"};
  app.set_version_flag("--version", "kez " KEZ_VERSION);
  app.require_subcommand(1, 1);
  app.footer(
      "Data lives in $ZEB_HOME/kezery ($HOME/.zeb/kezery when ZEB_HOME is unset), one perch "
      "directory per agent.\nExit status: 0 success, 1 failure at run time, 2 usage error or "
      "refused input; hook-check and hook-idle always exit 0.");

  kez::DeliverRequest request;
  CLI::App* deliver_command = app.add_subcommand(
      "deliver",
      "Queue the message read from stdin (to end of file; 1 byte to 1 MiB of UTF-8) for an "
      "agent. Ids: 1 to 128 letters, digits, '.', '_' or '-', not starting with '.'.");
  deliver_command->add_option("agent_id", request.agent_id, "the recipient agent's id")->required();
  deliver_command->add_option("sender_id", request.sender_id, "the sender's id")->required();
  deliver_command->add_option(
      "--ttl", request.ttl_seconds,
      "seconds after which the message expires unshown (0, the default: never)");

  CLI::App* check_command = app.add_subcommand(
      "hook-check",
      "Hook: read the host's event (JSON, session_id; else KEZ_SESSION_ID) from stdin, mark "
      "the agent busy and print its pending messages as hookSpecificOutput JSON (at most "
      "10,000 characters of context per run; the rest wait for the next run).");
  CLI::App* idle_command = app.add_subcommand(
      "hook-idle",
      "Hook for the Stop event: read the event from stdin and mark the session's agent idle "
      "(creates .idle-ready). Prints nothing.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? k_exit_success : k_exit_usage;
  }

  if (*deliver_command) return deliver(request);
  if (*check_command) return hook([] { return kez::run_hook_check(STDIN_FILENO, STDOUT_FILENO); });
  if (*idle_command) return hook([] { return kez::run_hook_idle(STDIN_FILENO); });
  return k_exit_usage;
}
