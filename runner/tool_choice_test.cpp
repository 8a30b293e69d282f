/*
 * Checks which tool path wins, how it is reported and how a bad one is refused. The fixture makes
 * two executable files in a fresh temporary directory, and the tests pass their paths to
 * choose_tool as the option, the variable's value or both. The last test goes through
 * parse_options instead, to see the same choice and the same refusals arrive as parsed options or
 * as an exit status with a message.
 */
#include "runner/tool_choice.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "runner/options.hpp"
#include "runner/test_support.hpp"

namespace runner::tool_choice_test {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

constexpr const char* k_built_in = "/built/in/kez";  // never checked, so it need not exist

// Each test gets its own fixture object, and so its own directory with both files in it. The path
// named by missing() is never created.
class ToolChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::make_file(option_tool(), fs::perms::owner_all);
    testing::make_file(variable_tool(), fs::perms::owner_all);
  }
  fs::path option_tool() const { return m_directory.path() / "kez-from-option"; }
  fs::path variable_tool() const { return m_directory.path() / "kez-from-variable"; }
  fs::path missing() const { return m_directory.path() / "no-such-kez"; }
  const fs::path& directory() const { return m_directory.path(); }

  // Passes the variable's value in directly, so the tests neither read nor change the real
  // environment.
  static ToolAtStart at_start(std::optional<std::string> variable_value) {
    return {{k_built_in, "KEZ_SUITE_TOOL"}, std::move(variable_value)};
  }

 private:
  // Built before SetUp writes into it and destroyed with the fixture, which removes the files even
  // when a test fails.
  TemporaryDirectory m_directory;
};

TEST_F(ToolChoice, TheOptionWinsOverTheVariableWhichWinsOverTheBuiltInPath) {
  struct Row {
    const char* description;
    std::optional<std::string> option;
    std::optional<std::string> variable_value;
    ChosenTool expected;
  };
  const std::vector<Row> rows = {
      {"neither", std::nullopt, std::nullopt, {k_built_in, ""}},
      {"an empty variable is unset", std::nullopt, "", {k_built_in, ""}},
      {"the variable",
       std::nullopt,
       variable_tool().string(),
       {variable_tool().string(), "KEZ_SUITE_TOOL"}},
      {"the option", option_tool().string(), std::nullopt, {option_tool().string(), "--tool"}},
      {"both",
       option_tool().string(),
       variable_tool().string(),
       {option_tool().string(), "--tool"}},
      {"the option, and a variable naming no file, which is not looked at",
       option_tool().string(),
       missing().string(),
       {option_tool().string(), "--tool"}},
  };
  for (const Row& row : rows) {
    // Compares path and chosen_by together. The paths are expected back unchanged, as they are
    // absolute already when the temporary directory's path is.
    EXPECT_EQ(choose_tool(at_start(row.variable_value), row.option), row.expected)
        << row.description;
  }
}

TEST_F(ToolChoice, ARelativePathIsMadeAbsolute) {
  // Beside the working directory: the temporary one may lie on another drive (Windows).
  const TemporaryDirectory here(fs::current_path());
  const fs::path tool = here.path() / "kez";
  testing::make_file(tool, fs::perms::owner_all);
  const fs::path relative = fs::relative(tool, fs::current_path());
  // Makes sure the input really is relative, directory name and file name only; an absolute one
  // would let the checks below pass without testing anything.
  ASSERT_EQ(relative, here.path().filename() / "kez");
  // The same relative path is given once as the option and once as the variable's value, since
  // both must be made absolute.
  for (const ChosenTool& chosen : {choose_tool(at_start(std::nullopt), relative.string()),
                                   choose_tool(at_start(relative.string()), std::nullopt)}) {
    EXPECT_TRUE(fs::path(chosen.path).is_absolute()) << chosen.path;
    // Asks whether both paths reach the same file, so a different spelling of the path does not
    // fail the test.
    EXPECT_TRUE(fs::equivalent(chosen.path, tool)) << chosen.path;
  }
}

TEST_F(ToolChoice, APathThatNamesNoProgramIsRefusedSayingWhy) {
  struct Row {
    std::optional<std::string> option;
    std::optional<std::string> variable_value;
    std::string expected;
  };
  // Taken once here because the same text is both the input and part of the expected message.
  const std::string missing_path = missing().string();
  const std::string directory_path = directory().string();
  // The first part of each message repeats how the path was given, "--tool " or the variable's
  // name and "=". In the last row a good variable does not rescue a bad option: the option alone
  // decides.
  const std::vector<Row> rows = {
      {missing_path, std::nullopt, "--tool '" + missing_path + "': no such file"},
      {directory_path, std::nullopt, "--tool '" + directory_path + "': is a directory"},
      {"", std::nullopt, "--tool '': is empty"},
      {std::nullopt, missing_path, "KEZ_SUITE_TOOL='" + missing_path + "': no such file"},
      {std::nullopt, directory_path, "KEZ_SUITE_TOOL='" + directory_path + "': is a directory"},
      {missing_path, option_tool().string(), "--tool '" + missing_path + "': no such file"},
  };
  for (const Row& row : rows) {
    try {
      const ChosenTool chosen = choose_tool(at_start(row.variable_value), row.option);
      // Reached only when nothing was thrown; without it a path wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << "chose '" << chosen.path << "'; expected: " << row.expected;
    } catch (const ToolPathError& error) {
      EXPECT_EQ(std::string(error.what()), row.expected);
    }
  }
}

// The command line: --tool exists only for a program that declares a tool,
// and a bad tool path is a bad command line, in one line with its hint.
TEST_F(ToolChoice, TheCommandLineOffersToolAndRefusesABadOne) {
  // Builds an argument list with the program's path in front and returns the parse result with the
  // error text. The pointers in argv refer to strings in args, which live until the call is over.
  const auto parse = [](std::vector<std::string> args, const ToolAtStart* tool) {
    std::vector<const char*> argv{"/usr/local/bin/hook_chain"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out, err;
    auto result = parse_options(static_cast<int>(argv.size()), argv.data(), out, err, tool);
    return std::pair{std::move(result), err.str()};
  };
  const ToolAtStart tool = at_start(std::nullopt);

  const auto [chosen, no_error] = parse({"--tool", option_tool().string()}, &tool);
  // Stops the test here if parsing failed, printing the error text, because std::get would throw
  // on the other alternative.
  ASSERT_TRUE(std::holds_alternative<Options>(chosen)) << no_error;
  EXPECT_EQ(std::get<Options>(chosen).tool, (ChosenTool{option_tool().string(), "--tool"}));
  EXPECT_EQ(std::get<Options>(parse({}, &tool).first).tool, (ChosenTool{k_built_in, ""}));
  // Without a declared tool the field stays empty, which differs from a declared tool with nothing
  // chosen: that gives the built-in path and an empty chosen_by.
  EXPECT_EQ(std::get<Options>(parse({}, nullptr).first).tool, std::nullopt);

  // The path itself is good, so the refusal can come only from the missing declaration.
  const auto [undeclared, undeclared_error] = parse({"--tool", option_tool().string()}, nullptr);
  ASSERT_TRUE(std::holds_alternative<int>(undeclared));
  EXPECT_EQ(std::get<int>(undeclared), k_exit_usage);
  EXPECT_EQ(undeclared_error, "hook_chain: unknown option '--tool'; see 'hook_chain --help'\n");

  const auto [refused, refused_error] = parse({"--tool", directory().string()}, &tool);
  ASSERT_TRUE(std::holds_alternative<int>(refused));
  EXPECT_EQ(std::get<int>(refused), k_exit_usage);
  // The message starts with the last component of the program's path, and the text of the
  // ToolPathError stands between it and the hint.
  EXPECT_EQ(refused_error, "hook_chain: --tool '" + directory().string() +
                               "': is a directory; see 'hook_chain --help'\n");
}

}  // namespace
}  // namespace runner::tool_choice_test
