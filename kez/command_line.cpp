#include "command_line.hpp"

// CLI11 includes <iostream>, and with libstdc++ before GCC 13 every file that includes it
// builds the standard streams and the C++ locale as the program starts: a tenth of a hook's
// instructions and a dozen page faults on every run, though only help, the version and usage
// errors print through the streams. So <iostream> is kept out here, its declarations made as
// it makes them, and parse_command_line builds the streams itself before CLI11 can use them.
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#include <istream>
#include <ostream>
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>

namespace kez {

ParsedCommandLine parse_command_line(int argc, char** argv) {
  // Builds cin, cout, cerr and clog, once per process (a no-op when already built).
  static const std::ios_base::Init k_standard_streams;
  CLI::App app{"kez passes messages between agent sessions.", "kez"};
  app.set_version_flag("--version", "kez " KEZ_VERSION);
  app.require_subcommand(1, 1);
  app.footer(
      "Data lives in $ZEB_HOME/kezery ($HOME/.zeb/kezery when ZEB_HOME is unset), one perch "
      "directory per agent.\nExit status: 0 success, 1 failure at run time, 2 usage error or "
      "refused input; hook-check and hook-idle always exit 0.");

  Command command;
  DeliverRequest& request = command.deliver;
  CLI::App* deliver_command = app.add_subcommand(
      "deliver",
      "Queue the message read from stdin (to end of file: UTF-8, no control character but tab, "
      "line feed and carriage return, and short enough to be shown whole in one turn of 10,000 "
      "characters) for an agent. Ids: 1 to 128 letters, digits, '.', '_' or '-', not starting "
      "with '.'.");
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
    return app.exit(error) == 0 ? 0 : 2;
  }

  if (*deliver_command) {
    command.kind = Command::Kind::deliver;
  } else if (*check_command) {
    command.kind = Command::Kind::hook_check;
  } else if (*idle_command) {
    command.kind = Command::Kind::hook_idle;
  } else {
    return 2;
  }
  return command;
}

}  // namespace kez
