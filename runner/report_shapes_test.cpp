// The console report's shapes, one row each: what a case's block shows of
// its failure, location, transcript and kept scene, and what the first and
// last lines say of the order and the rounds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/case_context.hpp"
#include "runner/check.hpp"
#include "runner/test_support.hpp"

namespace runner::report_shapes_test {
namespace {

namespace fs = std::filesystem;
using testing::make_case;
using testing::run_capture;

// The case functions reach their context through here. It is found per thread, so a call from
// outside a running case throws instead of following a null pointer.
CaseContext& context() {
  CaseContext* const current = current_case_context();
  if (current == nullptr) throw std::logic_error("no case context on this thread");
  return *current;
}

// Leaves no transcript, so --show-output must list it as ok without giving it a block under
// "successes".
void passes_quietly() {}

// Entries end in a line feed of their own; the report adds the blank line that separates one entry
// from the next.
void passes_with_output() {
  context().add_transcript_entry("$ kez --version\nexit 0\n");
}

// Must name the line of the check_eq call below, which the report prints as the place of the
// failure. The 4 counts the lines from here to that call, so adding or removing a line in between,
// even a comment, breaks the expected text.
constexpr unsigned k_check_line = __LINE__ + 4;
void fails_with_output() {
  context().add_transcript_entry("$ kez deliver a b\nexit 0\n");
  context().add_transcript_entry("$ kez hook-check\nexit 1\nstderr: no perch for a\n");
  check_eq(1, 0, "status of hook-check");
}

void fails_in_setup() {
  throw std::runtime_error("open 'spool.db': unable to open database file");
}

// Where the scene cases lay out their directory, and whether a symbolic link
// can be made there (Windows grants it only with a privilege, Wine not at
// all); set by the fixture.
fs::path g_scene;
bool g_scene_has_link = false;

// Lays out a small scene, and with keep_failed hands it to the report as a
// fixture home does on a failure; otherwise removes it.
void lay_out_scene(bool keep) {
  // Creates "sub" on the way. "empty" holds nothing, which checks that the report lists
  // directories as well as files.
  fs::create_directories(g_scene / "sub" / "empty");
  std::ofstream(g_scene / "a.txt") << "abc";
  // Opening the stream is enough to create the file, which the report must list with 0 bytes.
  std::ofstream(g_scene / "sub" / "b");
  // The target is relative and is listed as written, "link -> a.txt", not resolved to a path in
  // the scene.
  if (g_scene_has_link) fs::create_symlink("a.txt", g_scene / "link");
  if (keep && context().settings().keep_failed) {
    // From here on the directory is left for the run to deal with: it must survive a failed case
    // and be gone after a passed one, as scene_left checks.
    context().add_kept_directory(g_scene);
  } else {
    fs::remove_all(g_scene);
  }
}

// Counts 3 lines down to the throw in fails_keeping_scene, where Failure takes its location; no
// line may be added or removed in between.
constexpr unsigned k_scene_throw_line = __LINE__ + 3;
void fails_keeping_scene() {
  lay_out_scene(true);
  throw Failure("scene kept");
}

// A case that hands over its scene and passes after all: nothing is kept.
void passes_after_keeping_scene() {
  lay_out_scene(true);
}

// The names matter as well as the functions: the filter "passes" must match exactly three of them,
// and the expected reports list those three by name, not in the order of this table.
constexpr CaseDescriptor k_cases[] = {
    make_case("passes_quietly", passes_quietly),
    make_case("passes_with_output", passes_with_output),
    make_case("fails_with_output", fails_with_output),
    make_case("fails_in_setup", fails_in_setup, 77),
    make_case("fails_keeping_scene", fails_keeping_scene),
    make_case("passes_after_keeping_scene", passes_after_keeping_scene),
};

// The report with durations taken out and the scene's path as <scene>.
std::string normalized(std::string out) {
  // Matches a duration just where it ends a line, such as " (0.004s)", and puts the line feed
  // back.
  out = std::regex_replace(out, std::regex(R"( \(\d+\.\d{3}s\)\n)"), "\n");
  // Ends because "<scene>" does not contain the path it replaces. g_scene must be set by then: an
  // empty path would be found at position 0 again and again.
  for (std::size_t at; (at = out.find(g_scene.string())) != std::string::npos;)
    out.replace(at, g_scene.string().size(), "<scene>");
  return out;
}

// Runs from the heading to the line feed of the last transcript entry, without the blank line that
// follows, so each user adds its own "\n". RepeatedFailuresEachGetABlock also rewrites the heading
// to name a round.
const std::string k_failed_block =
    "---- fails_with_output ----\n"
    "status of hook-check\nactual: 1\nexpected: 0\n"
    "at runner/report_shapes_test.cpp:" +
    std::to_string(k_check_line) +
    "\n\n"
    "$ kez deliver a b\nexit 0\n"
    "\n"
    "$ kez hook-check\nexit 1\nstderr: no perch for a\n";

// One command line and the whole standard output it must give, after normalized.
struct ShapeRow {
  std::string description;
  std::vector<std::string> args;  // --test-threads 1 is added
  std::string out;
  // Whether the scene directory must still exist once the run is over.
  bool scene_left = false;
};

// A function rather than a constant, because the --keep-failed row depends on g_scene_has_link,
// which is not known until SetUp has run. Rows that pass --exact need it to choose whole names;
// the others filter by a part of the name.
std::vector<ShapeRow> shape_rows() {
  return {
      {"a failed case's block: text, location, transcript",
       {"--exact", "fails_with_output", "passes_with_output"},
       "test fails_with_output ... FAILED\ntest passes_with_output ... ok\n"
       "\nfailures:\n\n" +
           k_failed_block + "\nresult: 1 passed, 1 failed\n"},
      {"a setup failure is located at its case",
       {"fails_in_setup"},
       "test fails_in_setup ... FAILED\n\nfailures:\n\n---- fails_in_setup ----\n"
       "open 'spool.db': unable to open database file\nat runner/sample.cpp:77\n"
       "\nresult: 0 passed, 1 failed\n"},
      {"--show-output adds passed cases with output",
       {"--show-output", "passes"},
       "test passes_after_keeping_scene ... ok\ntest passes_quietly ... ok\n"
       "test passes_with_output ... ok\n"
       "\nsuccesses:\n\n---- passes_with_output ----\n$ kez --version\nexit 0\n"
       "\nresult: 3 passed, 0 failed\n"},
      {"--keep-failed lists the kept scene",
       {"--keep-failed", "fails_keeping_scene"},
       "test fails_keeping_scene ... FAILED\n\nfailures:\n\n---- fails_keeping_scene ----\n"
       "scene kept\nat runner/report_shapes_test.cpp:" +
           std::to_string(k_scene_throw_line) + "\n\nkept <scene>:\n  a.txt (3 bytes)\n" +
           (g_scene_has_link ? "  link -> a.txt\n" : "") +
           "  sub/\n  sub/b (0 bytes)\n  sub/empty/\n"
           "\nresult: 0 passed, 1 failed\n",
       true},
      {"without --keep-failed nothing is kept",
       {"fails_keeping_scene"},
       "test fails_keeping_scene ... FAILED\n\nfailures:\n\n---- fails_keeping_scene ----\n"
       "scene kept\nat runner/report_shapes_test.cpp:" +
           std::to_string(k_scene_throw_line) + "\n\nresult: 0 passed, 1 failed\n"},
      {"a passed case's scene is never kept",
       {"--keep-failed", "passes_after_keeping_scene"},
       "test passes_after_keeping_scene ... ok\n\nresult: 1 passed, 0 failed\n"},
      {"a shuffled run names its seed first",
       {"--seed", "7", "passes_quietly"},
       "shuffle seed: 7\ntest passes_quietly ... ok\n\nresult: 1 passed, 0 failed\n"},
      {"--repeat counts every run and names the rounds",
       {"--repeat", "3", "passes_quietly"},
       "test passes_quietly (round 1) ... ok\ntest passes_quietly (round 2) ... ok\n"
       "test passes_quietly (round 3) ... ok\n\nresult: 3 passed, 0 failed, 3 rounds\n"},
      {"--until-failure stops after the failed round",
       {"--repeat", "3", "--until-failure", "--exact", "fails_in_setup", "passes_quietly"},
       "test fails_in_setup (round 1) ... FAILED\ntest passes_quietly (round 1) ... ok\n"
       "\nfailures:\n\n---- fails_in_setup (round 1) ----\n"
       "open 'spool.db': unable to open database file\nat runner/sample.cpp:77\n"
       "\nresult: 1 passed, 1 failed, 1 of 3 rounds\n"},
  };
}

class ReportShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory;
    // what an earlier process with the same id left behind is cleared first.
    m_root = fs::temp_directory_path() / ("runner_shapes_" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    // Just the path is set; the scene cases create the directory, so its existence after a run
    // tells whether it was kept.
    g_scene = m_root / "scene";
    std::error_code error;
    // The target "probe" does not exist, and need not: symlink_status looks at the link itself.
    // Asking for the file's type as well catches a call that reports success without making a
    // link. The error of the creation is tested before the second call overwrites it.
    fs::create_symlink("probe", m_root / "link-probe", error);
    g_scene_has_link = !error && fs::is_symlink(fs::symlink_status(m_root / "link-probe", error));
  }
  void TearDown() override { fs::remove_all(m_root); }

 private:
  fs::path m_root;
};

TEST_F(ReportShapes, EachShapeReadsAsARow) {
  for (const ShapeRow& row : shape_rows()) {
    std::vector<std::string> args = row.args;
    // With one worker the "test ..." lines come in a fixed order, which the comparison of the
    // whole output needs.
    args.insert(args.end(), {"--test-threads", "1"});
    const auto run = run_capture(args, k_cases);
    EXPECT_EQ(normalized(run.out), row.out) << row.description;
    EXPECT_EQ(run.err, "") << row.description;
    // Has to come before the cleanup below, which would hide a scene left by mistake.
    EXPECT_EQ(fs::exists(g_scene), row.scene_left) << row.description;
    // The rows share one scene path. A scene left by this row would make the next one look as if
    // it had kept its own, and creating the link a second time would throw.
    fs::remove_all(g_scene);
  }
}

// Looks for the blocks and the result line inside the output rather than comparing all of it, so
// the lines before them are not checked here.
TEST_F(ReportShapes, RepeatedFailuresEachGetABlock) {
  const auto run = run_capture({"--repeat", "2", "--exact", "fails_with_output"}, k_cases);
  EXPECT_EQ(run.status, k_exit_failed);
  std::string expected_blocks = k_failed_block;
  // The first " ----" is the end of the heading, as the dashes at the start have no space before
  // them. Everything up to it is replaced, giving "---- fails_with_output (round 1) ----".
  expected_blocks.replace(0, expected_blocks.find(" ----"), "---- fails_with_output (round 1)");
  std::string second = expected_blocks;
  // 7 is the length of "round 1"; the first match is the one in the heading.
  second.replace(second.find("round 1"), 7, "round 2");
  EXPECT_NE(normalized(run.out).find(expected_blocks + "\n" + second +
                                     "\nresult: 0 passed, 2 failed, 2 rounds\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace runner::report_shapes_test
