/*
 * Runs a suite program as a child process and turns what it prints and writes into data. Both
 * kinds of listing go through one helper that cuts names out of the child's output. A sandbox run
 * goes from start() through waiting to read_junit_report(), in that order, because the report is
 * read once the child has ended. The sandbox's paths are fixed at construction and shared by its
 * methods, so a second run in the same sandbox names the same report file and also lists what the
 * first left in TMPDIR.
 */
#include "tests/faults/suite_run.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>

namespace faults {

namespace {

// Marks every descriptor above 2 close-on-exec, so that a child started now
// inherits only 0, 1 and 2 whatever this process was given by its parent.
void close_extra_descriptors_on_exec() {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir("/proc/self/fd"), ::closedir);
  if (!listing) throw std::runtime_error("opendir '/proc/self/fd' failed");
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    // These two entries are not numbers, and std::stoi would throw on them.
    if (name == "." || name == "..") continue;
    const int fd = std::stoi(name);
    // The listing's own descriptor is left alone, since the unique_ptr closes it before this
    // function returns. The flag stays set on the others for the rest of this process's life.
    if (fd > 2 && fd != ::dirfd(listing.get())) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// The lines of `suite --list ...` or `suite --list-groups`, each up to its
// first ": ".
std::vector<std::string> listed_names(const Suite& suite, std::vector<std::string> arguments) {
  // The tool goes in front of the listing arguments: {"--list", "--group", "races"} becomes
  // {"--tool", <path>, "--list", "--group", "races"}.
  if (!suite.tool.empty()) arguments.insert(arguments.begin(), {"--tool", suite.tool.string()});
  const testkit::ProcessResult listing = testkit::run(
      testkit::Command{suite.program, arguments, {{"KEZ_SUITE_TOOL", std::nullopt}}, {}});
  if (!listing.exited_with(0)) {
    throw std::runtime_error("list with '" + suite.program.string() + "': " + listing.describe());
  }
  std::vector<std::string> names;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    // The first ": " ends the name, so a description may hold more of them: "races: a: b" gives
    // "races". A line without one, even an empty line, throws instead of being skipped.
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) {
      throw std::runtime_error("list with '" + suite.program.string() + "': not a listing line '" +
                               line + "' in:\n" + listing.describe());
    }
    names.push_back(line.substr(0, colon));
  }
  return names;
}

}  // namespace

std::vector<std::string> list_groups(const Suite& suite) {
  return listed_names(suite, {"--list-groups"});
}

std::vector<std::string> every_group_but(const Suite& suite,
                                         const std::vector<std::string>& left_out) {
  std::vector<std::string> selection;
  // The selection keeps the order of the listing. A name in left_out that is no group of the suite
  // has no effect, and leaving out every group gives an empty selection.
  for (const std::string& group : list_groups(suite)) {
    if (std::find(left_out.begin(), left_out.end(), group) == left_out.end())
      selection.insert(selection.end(), {"--group", group});
  }
  return selection;
}

std::vector<std::string> list_cases(const Suite& suite, const std::vector<std::string>& selection) {
  std::vector<std::string> arguments = {"--list"};
  arguments.insert(arguments.end(), selection.begin(), selection.end());
  return listed_names(suite, arguments);
}

JunitReport read_junit_report(const std::filesystem::path& path) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_file(path.c_str());
  if (!parsed) {
    throw std::runtime_error("read JUnit report '" + path.string() + "': " + parsed.description());
  }
  JunitReport report;
  const pugi::xpath_node_set testcases = document.select_nodes("//testsuite/testcase");
  for (const pugi::xpath_node& selected : testcases) {
    const pugi::xml_node testcase = selected.node();
    const std::string name = testcase.attribute("name").value();
    CaseReport case_report;
    if (const pugi::xml_node failure = testcase.child("failure")) {
      const std::string content = failure.text().get();
      // The last "\nat " is taken, so a failure text may hold such a line itself: "x\nat y\nat
      // f.cpp:7" gives the text "x\nat y" and the location "f.cpp:7". The 4 skipped below is the
      // length of that separator.
      const std::size_t location_line = content.rfind("\nat ");
      if (location_line == std::string::npos) {
        throw std::runtime_error("JUnit report '" + path.string() + "': the failure of '" + name +
                                 "' has no location line");
      }
      case_report = CaseReport{false, failure.attribute("message").value(),
                               content.substr(0, location_line), content.substr(location_line + 4)};
    }
    // emplace leaves an existing entry as it is and returns false, so a repeated name throws here
    // rather than hiding one of the two results.
    if (!report.cases.emplace(name, case_report).second) {
      throw std::runtime_error("JUnit report '" + path.string() + "' holds testcase '" + name +
                               "' twice");
    }
    if (const pugi::xml_node output = testcase.child("system-out")) {
      report.transcripts.emplace(name, output.text().get());
    }
  }
  return report;
}

std::string transcript_home(std::string_view transcript) {
  constexpr std::string_view k_home = "  env: HOME=";
  const std::size_t at = transcript.find(k_home);
  if (at == std::string_view::npos) return {};
  // For "  env: HOME=/tmp/a TMPDIR=/tmp/b" this yields "/tmp/a", so a home with a space in its
  // path would be cut there. When neither a space nor a line feed follows, the count is huge and
  // substr stops at the end of the transcript.
  const std::size_t start = at + k_home.size();
  return std::string(transcript.substr(start, transcript.find_first_of(" \n", start) - start));
}

SuiteSandbox::SuiteSandbox()
    : m_root("faults-"),
      m_tmpdir(m_root.path() / "tmp"),
      m_records(m_root.path() / "records"),
      m_working_dir(m_root.path() / "cwd"),
      m_report(m_root.path() / "report.xml") {
  // The report is only a path at this point: the suite is to write that file. The paths above are
  // built from m_root, which therefore has to stay declared before them in the class.
  for (const auto& directory : {m_tmpdir, m_records, m_working_dir}) {
    std::filesystem::create_directory(directory);
  }
}

std::vector<testkit::EnvChange> SuiteSandbox::suite_environment(
    const std::vector<testkit::EnvChange>& extra) const {
  // The suite drives the tool its Suite names, whatever the test's own environment says.
  std::vector<testkit::EnvChange> environment{{"KEZ_SUITE_TOOL", std::nullopt},
                                              {"TMPDIR", m_tmpdir.string()},
                                              {"FAKE_KEZ_RECORD_DIR", m_records.string()}};
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

testkit::Child SuiteSandbox::start(const Suite& suite, const std::vector<std::string>& arguments,
                                   const std::vector<testkit::EnvChange>& extra) const {
  std::vector<std::string> command_arguments;
  if (!suite.tool.empty()) command_arguments = {"--tool", suite.tool.string()};
  command_arguments.insert(command_arguments.end(), arguments.begin(), arguments.end());
  // This has to come before the Child is made, because the flag acts when the child executes its
  // program.
  close_extra_descriptors_on_exec();
  return testkit::Child(
      testkit::Command{suite.program, command_arguments, suite_environment(extra), m_working_dir},
      {});
}

SuiteRun SuiteSandbox::run(const Suite& suite, std::vector<std::string> arguments,
                           const std::vector<testkit::EnvChange>& extra) const {
  // The arguments were passed by value, so the caller's list does not gain the report option.
  arguments.insert(arguments.end(), {"--junit", m_report.string()});
  SuiteRun run;
  run.process = start(suite, arguments, extra).wait();
  // The exit status is not looked at here: a run with failing cases is returned like any other,
  // whereas one that leaves no readable report throws.
  JunitReport report = read_junit_report(m_report);
  run.cases = std::move(report.cases);
  run.transcripts = std::move(report.transcripts);
  // Only the top level is listed, and the iterator's order is unspecified, so sort the names
  // before comparing them with a fixed list.
  for (const auto& entry : std::filesystem::directory_iterator(m_tmpdir)) {
    run.tmpdir_leftovers.push_back(entry.path().filename().string());
  }
  return run;
}

std::vector<std::string> reported_cases(const SuiteRun& run) {
  std::vector<std::string> names;
  // The map is ordered by its string keys, which gives the byte order without sorting.
  for (const auto& [name, report] : run.cases) names.push_back(name);
  return names;
}

std::string describe(const SuiteRun& run) {
  std::string text = "suite: " + run.process.describe() + "\n";
  for (const auto& [name, report] : run.cases) {
    // Only the failure text is shown, with its line feeds kept, so one case may span several
    // lines.
    text += name + ": " + (report.passed ? "passed" : "failed: " + report.failure_text) + "\n";
  }
  return text;
}

}  // namespace faults
