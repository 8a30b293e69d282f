#pragma once

#include <variant>

#include "deliver_command.hpp"

namespace kez {

// One command that kez runs.
struct Command {
  enum class Kind { deliver, hook_check, hook_idle };
  Kind kind = Kind::hook_check;
  DeliverRequest deliver;  // only for Kind::deliver
};

// What the full command line parser made of the arguments: a command to run, or the exit
// status to end with once it has printed help, the version or a usage error.
using ParsedCommandLine = std::variant<Command, int>;

// Parses `argv` with the full command line parser (CLI11): subcommands, --ttl, --help,
// --version and usage errors, which it prints on stdout or stderr (exit status 0 for help and
// the version, 2 for a usage error).
ParsedCommandLine parse_command_line(int argc, char** argv);

// The command of the plain command lines that hosts and senders run on every turn and message,
// "hook-check", "hook-idle" and "deliver <agent id> <sender id>" with valid ids, recognized
// without building the full parser, which costs more than the rest of a hook. Gives the same
// command that parse_command_line would; returns false for any other command line, which is
// left to parse_command_line.
bool parse_plain_command_line(int argc, char** argv, Command& command);

}  // namespace kez
