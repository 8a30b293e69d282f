// Kept apart from command_line.cpp, so that the fast path pulls in none of CLI11.
#include <string_view>

#include "command_line.hpp"
#include "ids.hpp"

namespace kez {

namespace {

// Whether the full parser would take `argument` as a positional value: a valid id is one
// unless it looks like an option or names a subcommand.
bool is_plain_id(std::string_view argument) {
  return is_valid_id(argument) && argument.front() != '-' && argument != "deliver" &&
         argument != "hook-check" && argument != "hook-idle";
}

}  // namespace

bool parse_plain_command_line(int argc, char** argv, Command& command) {
  if (argc == 2) {
    std::string_view name = argv[1];
    if (name == "hook-check") {
      command.kind = Command::Kind::hook_check;
      return true;
    }
    if (name == "hook-idle") {
      command.kind = Command::Kind::hook_idle;
      return true;
    }
    return false;
  }
  if (argc == 4 && std::string_view(argv[1]) == "deliver" && is_plain_id(argv[2]) &&
      is_plain_id(argv[3])) {
    command.kind = Command::Kind::deliver;
    command.deliver = DeliverRequest{argv[2], argv[3], 0};
    return true;
  }
  return false;
}

}  // namespace kez
