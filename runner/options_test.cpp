/*
 * Checks parse_options and use_color through their public interface, with string streams in place
 * of the program's output and error streams. The tests build their command lines with parse, which
 * keeps the result and both texts, or with parse_ok, which also demands success and unwraps the
 * Options. They cover the defaults, the values given, the refusals, the help and the colour
 * decision. No tool is declared, so --tool is not among the options here.
 */
#include "runner/options.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/test_support.hpp"

namespace runner {
namespace {

struct Parsed {
  std::variant<Options, int> result;
  std::string out;
  std::string err;
};

// Puts a full path in front as argv[0], so the tests that look for "hook_chain" in messages also
// check that the directories are dropped.
Parsed parse(std::vector<std::string> args) {
  std::vector<const char*> argv{"/usr/local/bin/hook_chain"};
  // The pointers borrow from the strings in `args`, which must not change until the parser has
  // returned.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  auto result = parse_options(static_cast<int>(argv.size()), argv.data(), out, err);
  return {std::move(result), out.str(), err.str()};
}

// A refused line is recorded as a failure and gives default Options, so the calling test goes on
// instead of ending in the exception std::get would throw.
Options parse_ok(std::vector<std::string> args) {
  Parsed parsed = parse(args);
  EXPECT_EQ(parsed.err, "");
  if (!std::holds_alternative<Options>(parsed.result)) {
    ADD_FAILURE() << "command line rejected: " << parsed.err;
    return {};
  }
  return std::get<Options>(parsed.result);
}

TEST(Options, DefaultsRunEverythingOnTheHardwareThreads) {
  const Options options = parse_ok({});
  EXPECT_EQ(options.program_name, "hook_chain");
  // hardware_concurrency may return 0 when the number is unknown; the default is then one thread.
  EXPECT_EQ(options.threads, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_TRUE(options.selection.filters.empty());
  EXPECT_TRUE(options.selection.skips.empty());
  EXPECT_FALSE(options.selection.exact);
  EXPECT_EQ(options.selection.ignored, IgnoredMode::leave_out);
  EXPECT_FALSE(options.list);
  EXPECT_FALSE(options.junit_path.has_value());
  EXPECT_EQ(options.color, ColorMode::automatic);
  EXPECT_FALSE(options.quiet);
  // The help text of --leak-timeout spells out the same 250, so the two must change together.
  EXPECT_EQ(options.case_settings.leak_timeout, std::chrono::milliseconds(250));
  EXPECT_FALSE(options.case_settings.timeout.has_value());
}

TEST(Options, EveryOptionReachesTheOptions) {
  const Options options = parse_ok({"hook_check", "--skip", "idle", "cache", "--skip=chain",
                                    "--exact", "--list", "--include-ignored", "--test-threads", "3",
                                    "--junit", "out/report.xml", "--color", "always", "-q"});
  // A --skip takes one pattern: "cache" after it is a filter.
  EXPECT_EQ(options.selection.filters, (std::vector<std::string>{"hook_check", "cache"}));
  // Both spellings, "--skip idle" and "--skip=chain", add to one list in the order given.
  EXPECT_EQ(options.selection.skips, (std::vector<std::string>{"idle", "chain"}));
  EXPECT_TRUE(options.selection.exact);
  EXPECT_TRUE(options.list);
  EXPECT_EQ(options.selection.ignored, IgnoredMode::include);
  EXPECT_EQ(options.threads, 3u);
  EXPECT_EQ(options.junit_path, "out/report.xml");
  EXPECT_EQ(options.color, ColorMode::always);
  EXPECT_TRUE(options.quiet);

  // Needs a command line of its own, as --ignored and --include-ignored exclude each other.
  EXPECT_EQ(parse_ok({"--ignored"}).selection.ignored, IgnoredMode::only);
  const Options limits = parse_ok({"--leak-timeout", "40", "--timeout=2"});
  EXPECT_EQ(limits.case_settings.leak_timeout, std::chrono::milliseconds(40));
  // Compares an optional with a plain duration: an empty one is unequal, so this also checks that
  // the limit was set.
  EXPECT_EQ(limits.case_settings.timeout, std::chrono::seconds(2));
  // Zero is a valid leak timeout, whereas --timeout starts at 1 and has its 0 among the refusals
  // below.
  EXPECT_EQ(parse_ok({"--leak-timeout", "0"}).case_settings.leak_timeout,
            std::chrono::milliseconds(0));
  EXPECT_EQ(parse_ok({"--color=never", "--quiet"}).color, ColorMode::never);
}

// Each row must give the usage status, an empty standard output and a single error line made of
// prefix, reason and hint.
TEST(Options, BadCommandLinesExitTwoWithOneLineAndAHint) {
  // CLI11 words its own errors; each names the option at fault. An unknown
  // option is named as it was typed.
  struct Row {
    std::vector<std::string> args;
    std::string reason;  // the whole reason, or what it must name when it starts with "..."
  };
  const std::vector<Row> rows = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"-x", "hook", "--frobnicate=3"}, "unknown options '-x', '--frobnicate=3'"},
      {{"--test-threads", "0"}, "...--test-threads"},
      {{"--test-threads", "many"}, "...--test-threads"},
      {{"--test-threads"}, "...--test-threads"},
      {{"--color", "sometimes"}, "...--color"},
      {{"--ignored", "--include-ignored"}, "...--include-ignored"},
      {{"--junit"}, "...--junit"},
      {{"--leak-timeout", "-1"}, "...--leak-timeout"},
      {{"--leak-timeout", "0.5"}, "...--leak-timeout"},
      {{"--timeout", "0"}, "...--timeout"},
      {{"--timeout", "soon"}, "...--timeout"},
      {{"--timeout"}, "...--timeout"},
      {{"--seed", "x"}, "...--seed"},
      {{"--until-failure"}, "...--repeat"},
      {{"--no-cases", "maybe"}, "...--no-cases"},
  };
  const std::string prefix = "hook_chain: ";
  const std::string hint = "; see 'hook_chain --help'\n";
  for (const Row& row : rows) {
    const Parsed parsed = parse(row.args);
    // All rows share the loop's checks, so each failure shows the arguments and the message it
    // came from.
    const std::string shown = ::testing::PrintToString(row.args) + "\n" + parsed.err;
    ASSERT_TRUE(std::holds_alternative<int>(parsed.result)) << shown;
    EXPECT_EQ(std::get<int>(parsed.result), k_exit_usage) << shown;
    EXPECT_EQ(parsed.out, "") << shown;
    ASSERT_EQ(testing::lines_of(parsed.err).size(), 1u) << shown;
    // Guards the unsigned subtractions below, which would wrap on a shorter text. The prefix has
    // 12 characters and the hint 26, so a line needs at least 39 to hold a reason.
    ASSERT_GT(parsed.err.size(), prefix.size() + hint.size()) << shown;
    EXPECT_EQ(parsed.err.substr(0, prefix.size()), prefix) << shown;
    EXPECT_EQ(parsed.err.substr(parsed.err.size() - hint.size()), hint) << shown;
    // Cuts out what lies between prefix and hint: for "--frobnicate" the line has 67 characters,
    // and 67 - 12 - 26 leaves the 29 of "unknown option '--frobnicate'".
    const std::string reason =
        parsed.err.substr(prefix.size(), parsed.err.size() - prefix.size() - hint.size());
    if (row.reason.starts_with("..."))
      EXPECT_NE(reason.find(row.reason.substr(3)), std::string::npos) << shown;
    else
      EXPECT_EQ(reason, row.reason) << shown;
  }
}

TEST(Options, NoCasesFailsUnlessToldToPass) {
  EXPECT_EQ(parse_ok({}).no_cases, NoCases::fail);
  EXPECT_EQ(parse_ok({"--no-cases", "fail"}).no_cases, NoCases::fail);
  EXPECT_EQ(parse_ok({"--no-cases=pass"}).no_cases, NoCases::pass);
}

TEST(Options, HelpGoesToStdoutAndSucceeds) {
  const Parsed parsed = parse({"--help"});
  ASSERT_TRUE(std::holds_alternative<int>(parsed.result));
  EXPECT_EQ(std::get<int>(parsed.result), k_exit_passed);
  // The usage line must show the short name, not the path in argv[0].
  EXPECT_NE(parsed.out.find("Usage: hook_chain"), std::string::npos) << parsed.out;
  EXPECT_NE(parsed.out.find("--test-threads"), std::string::npos) << parsed.out;
  EXPECT_EQ(parsed.err, "");
}

TEST(Options, ColorFollowsTheModeTheTerminalAndNoColor) {
  struct Row {
    ColorMode mode;
    bool terminal;
    const char* no_color;
    bool expected;
  };
  // The first row shows that `always` outweighs both a missing terminal and NO_COLOR; the last
  // that an empty NO_COLOR does not turn colour off.
  const Row rows[] = {
      {ColorMode::always, false, "1", true},       {ColorMode::never, true, nullptr, false},
      {ColorMode::automatic, true, nullptr, true}, {ColorMode::automatic, false, nullptr, false},
      {ColorMode::automatic, true, "1", false},    {ColorMode::automatic, true, "", true},
  };
  for (const Row& row : rows) {
    // A null char pointer must not be streamed, hence the "<unset>" in the failure text.
    EXPECT_EQ(use_color(row.mode, row.terminal, row.no_color), row.expected)
        << "mode " << static_cast<int>(row.mode) << " terminal " << row.terminal << " NO_COLOR "
        << (row.no_color ? row.no_color : "<unset>");
  }
}

TEST(Options, ReportOrderAndRepetitionOptions) {
  const Options defaults = parse_ok({});
  EXPECT_FALSE(defaults.case_settings.show_output);
  EXPECT_FALSE(defaults.case_settings.keep_failed);
  EXPECT_FALSE(defaults.rounds.shuffle);
  EXPECT_EQ(defaults.rounds.seed, std::nullopt);
  EXPECT_EQ(defaults.rounds.repeat, 1u);
  EXPECT_FALSE(defaults.rounds.until_failure);

  const Options options = parse_ok(
      {"--show-output", "--keep-failed", "--shuffle", "--repeat", "50", "--until-failure"});
  EXPECT_TRUE(options.case_settings.show_output);
  EXPECT_TRUE(options.case_settings.keep_failed);
  EXPECT_TRUE(options.rounds.shuffle);
  // A plain --shuffle leaves the seed empty: the parser picks none itself.
  EXPECT_EQ(options.rounds.seed, std::nullopt);
  EXPECT_EQ(options.rounds.repeat, 50u);
  EXPECT_TRUE(options.rounds.until_failure);

  // The largest 64-bit unsigned value, which a signed or narrower type on the way would not carry.
  const Options seeded = parse_ok({"--seed", "18446744073709551615"});
  EXPECT_TRUE(seeded.rounds.shuffle) << "a seed replays a shuffle";
  EXPECT_EQ(seeded.rounds.seed, std::uint64_t{18446744073709551615u});

  // Only the kind of result and the status are checked here; the table of bad command lines above
  // looks at the wording.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--repeat", "0"}, {"--repeat", "-1"}, {"--seed", "x"}, {"--until-failure"}}) {
    const Parsed parsed = parse(args);
    ASSERT_TRUE(std::holds_alternative<int>(parsed.result)) << ::testing::PrintToString(args);
    EXPECT_EQ(std::get<int>(parsed.result), k_exit_usage) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace runner
