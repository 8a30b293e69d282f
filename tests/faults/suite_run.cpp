#include "tests/faults/suite_run.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <pugixml.hpp>
#include <stdexcept>

namespace faults {

const std::vector<std::string> k_case_names = {
    "deliver_refuses_hostile_agent_ids",
    "expired_rows_are_never_shown",
    "full_hook_chain_deliver_check_idle",
    "hook_chain_keeps_two_agents_apart",
    "hook_check_clears_idle_ready",
    "hook_check_drains_pending_message",
    "hook_check_no_messages_returns_empty",
    "hook_check_output_parses_as_the_host_reads_it",
    "hook_check_shows_every_message_once_in_order",
    "hook_idle_leaves_messages_for_poll",
    "hook_idle_sets_idle_ready",
    "hooks_follow_a_session_that_moved",
    "hooks_ignore_a_session_that_no_perch_names",
    "long_backlog_is_shown_over_several_turns",
    "messages_keep_any_body_and_sender",
    "session_cache_populated_on_lookup",
};

namespace {

// Marks every descriptor above 2 close-on-exec, so that a child started now
// inherits only 0, 1 and 2 whatever this process was given by its parent.
void close_extra_descriptors_on_exec() {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir("/proc/self/fd"), ::closedir);
  if (!listing) throw std::runtime_error("opendir '/proc/self/fd' failed");
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::stoi(name);
    if (fd > 2 && fd != ::dirfd(listing.get())) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

}  // namespace

std::map<std::string, CaseReport> read_junit_report(const std::filesystem::path& path) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_file(path.c_str());
  if (!parsed) {
    throw std::runtime_error("read JUnit report '" + path.string() + "': " + parsed.description());
  }
  std::map<std::string, CaseReport> cases;
  const pugi::xpath_node_set testcases = document.select_nodes("//testsuite/testcase");
  for (const pugi::xpath_node& selected : testcases) {
    const pugi::xml_node testcase = selected.node();
    CaseReport report;
    if (const pugi::xml_node failure = testcase.child("failure")) {
      const std::string content = failure.text().get();
      const std::size_t location_line = content.rfind("\nat ");
      if (location_line == std::string::npos) {
        throw std::runtime_error("JUnit report '" + path.string() + "': the failure of '" +
                                 testcase.attribute("name").value() + "' has no location line");
      }
      report = CaseReport{false, failure.attribute("message").value(),
                          content.substr(0, location_line), content.substr(location_line + 4)};
    }
    if (!cases.emplace(testcase.attribute("name").value(), report).second) {
      throw std::runtime_error("JUnit report '" + path.string() + "' holds testcase '" +
                               testcase.attribute("name").value() + "' twice");
    }
  }
  return cases;
}

SuiteSandbox::SuiteSandbox()
    : m_root("faults-"),
      m_tmpdir(m_root.path() / "tmp"),
      m_records(m_root.path() / "records"),
      m_working_dir(m_root.path() / "cwd"),
      m_report(m_root.path() / "report.xml") {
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
  close_extra_descriptors_on_exec();
  return testkit::Child(
      testkit::Command{suite.program, command_arguments, suite_environment(extra), m_working_dir},
      {});
}

SuiteRun SuiteSandbox::run(const Suite& suite, std::vector<std::string> arguments,
                           const std::vector<testkit::EnvChange>& extra) const {
  arguments.insert(arguments.end(), {"--junit", m_report.string()});
  SuiteRun run;
  run.process = start(suite, arguments, extra).wait();
  run.cases = read_junit_report(m_report);
  for (const auto& entry : std::filesystem::directory_iterator(m_tmpdir)) {
    run.tmpdir_leftovers.push_back(entry.path().filename().string());
  }
  return run;
}

std::string describe(const SuiteRun& run) {
  std::string text = "suite: " + run.process.describe() + "\n";
  for (const auto& [name, report] : run.cases) {
    text += name + ": " + (report.passed ? "passed" : "failed: " + report.failure_text) + "\n";
  }
  return text;
}

}  // namespace faults
