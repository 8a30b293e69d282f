/*
 * Checks that the fast path and the full CLI11 parser agree on what a command line means. A table
 * feeds argument lists to parse_plain_command_line; when it accepts one, parse_command_line reads
 * the same argv and the two commands are compared field by field. A separate test covers a parsed
 * --ttl and the status of a usage error. Both tests build argv with make_argv, whose pointers lead
 * into the caller's strings.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace kez {
namespace {

struct CommandLineCase {
  std::vector<std::string> arguments;  // after the program name
  bool plain;                          // whether the fast path takes it
};

// argv for `arguments`, valid while `storage` lives.
std::vector<char*> make_argv(std::vector<std::string>& storage) {
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  // argv[argc] is null, as it is for main, so argc must come from the storage's size and not from
  // this vector's, which is one larger.
  argv.push_back(nullptr);
  return argv;
}

class PlainCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// The fast path must take only command lines that the full parser reads as the same command;
// everything else (options, help, odd ids, a subcommand's name as an id) is left to it.
TEST_P(PlainCommandLine, TakesOnlyWhatTheFullParserReadsTheSame) {
  std::vector<std::string> storage{"kez"};
  storage.insert(storage.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  std::vector<char*> argv = make_argv(storage);
  const int argc = static_cast<int>(storage.size());

  Command plain;
  ASSERT_EQ(parse_plain_command_line(argc, argv.data(), plain), GetParam().plain);
  // A refused line yields no command to compare, and running the full parser on --help or
  // --version would only print.
  if (!GetParam().plain) return;
  ParsedCommandLine full = parse_command_line(argc, argv.data());
  ASSERT_TRUE(std::holds_alternative<Command>(full));
  const Command& expected = std::get<Command>(full);
  EXPECT_EQ(plain.kind, expected.kind);
  EXPECT_EQ(plain.deliver.agent_id, expected.deliver.agent_id);
  EXPECT_EQ(plain.deliver.sender_id, expected.deliver.sender_id);
  // No plain line can carry --ttl, so both sides must still hold the default of 0.
  EXPECT_EQ(plain.deliver.ttl_seconds, expected.deliver.ttl_seconds);
}

// The refused rows sit close to accepted ones: "hook-checks" extends a command name by one letter,
// "deliver" appears with one id and with three, and the last row has no arguments at all, so argc
// is 1.
INSTANTIATE_TEST_SUITE_P(
    Table, PlainCommandLine,
    ::testing::Values(CommandLineCase{{"hook-check"}, true}, CommandLineCase{{"hook-idle"}, true},
                      CommandLineCase{{"deliver", "chain-agent", "test-sender"}, true},
                      CommandLineCase{{"deliver", "a.1", "B_2"}, true},
                      CommandLineCase{{"deliver", "--ttl", "5", "a", "b"}, false},
                      CommandLineCase{{"deliver", "a", "b", "--ttl=5"}, false},
                      CommandLineCase{{"deliver", "-a", "b"}, false},
                      CommandLineCase{{"deliver", "hook-check", "b"}, false},
                      CommandLineCase{{"deliver", "a", "deliver"}, false},
                      CommandLineCase{{"deliver", "../x", "b"}, false},
                      CommandLineCase{{"deliver", "a"}, false},
                      CommandLineCase{{"deliver", "a", "b", "c"}, false},
                      CommandLineCase{{"hook-check", "--help"}, false},
                      CommandLineCase{{"hook-checks"}, false},
                      CommandLineCase{{"--version"}, false}, CommandLineCase{{}, false}));

TEST(FullCommandLine, ReadsTheTtlAndEndsUsageErrorsWithStatusTwo) {
  std::vector<std::string> with_ttl{"kez", "deliver", "--ttl", "30", "a", "b"};
  std::vector<char*> argv = make_argv(with_ttl);
  ParsedCommandLine parsed = parse_command_line(static_cast<int>(with_ttl.size()), argv.data());
  ASSERT_TRUE(std::holds_alternative<Command>(parsed));
  EXPECT_EQ(std::get<Command>(parsed).deliver.ttl_seconds, 30);

  std::vector<std::string> unknown{"kez", "send"};
  argv = make_argv(unknown);
  // Both streams are captured, since the test asks only that something was printed, not where. The
  // captures end before the assertions, so a failure's own text is not swallowed.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  parsed = parse_command_line(static_cast<int>(unknown.size()), argv.data());
  std::string printed = testing::internal::GetCapturedStderr();
  printed += testing::internal::GetCapturedStdout();
  ASSERT_TRUE(std::holds_alternative<int>(parsed));
  EXPECT_EQ(std::get<int>(parsed), 2);
  EXPECT_FALSE(printed.empty());
}

}  // namespace
}  // namespace kez
