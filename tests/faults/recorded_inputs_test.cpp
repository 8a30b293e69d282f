// What the suite hands its tool, as fake_kez recorded it: command lines, hook
// events and bodies byte for byte, the environment, working directory,
// descriptors and parent, and the fixture files the tool finds at its start.
// The suite runs with its own HOME, USERPROFILE, ZEB_HOME and KEZ_SESSION_ID
// set to decoys, which the hooks must not see. The fixture files' contents
// are the cases' own business: what kez reads of them (the host settings'
// tool, info.json's session and pid, the spool's rows) is checked, not their
// bytes, which the cases passing with the sound tool vouch for.

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "tests/faults/invocation_record.hpp"
#include "tests/faults/suite_run.hpp"

// Declared at global scope because it has to name the C library's variable; inside the namespace
// it would be a different one.
extern char** environ;

namespace faults {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_fake_kez = FAKE_KEZ_PATH;
constexpr const char* k_chain_case = "full_hook_chain_deliver_check_idle";
// The agent host's settings folder in a home.
constexpr const char* k_host_settings = ".claude";

// The last entry is not a decoy: its spaces, second '=' and two-byte UTF-8 character make it a
// value that careless splitting or quoting would damage, and
// EveryOtherVariableReachesTheToolUnchanged looks for it.
const std::vector<testkit::EnvChange> k_suite_decoys = {
    {"HOME", "/nonexistent/suite-home"},
    {"USERPROFILE", "/nonexistent/suite-profile"},
    {"ZEB_HOME", "/nonexistent/suite-zeb"},
    {"KEZ_SESSION_ID", "suite-session"},
    {"FAKE_KEZ_PROBE", "two words = one \xC3\xBC value"},
};

// The variables that the launcher sets for a hook.
const std::set<std::string> k_fixture_variables = {"HOME", "USERPROFILE", "ZEB_HOME",
                                                   "KEZ_SESSION_ID"};

// One case's expected inputs. The agent's name is the key by which the tests find the case's
// recorded calls.
struct CaseInputs {
  std::string agent;
  std::string session;
  std::vector<std::string> subcommands;   // the tool's calls, in order
  std::vector<std::string> perch_extras;  // what the perch holds at the first call beyond the
                                          // files every perch has
};

// Each row needs an agent of its own: calls are grouped by agent, and
// EachCaseHasItsOwnHomeDirectlyInTmpdir expects as many homes as there are rows. "<nanoseconds>"
// is literal text here, which HomeHoldsExactlyTheFixtureFilesAtTheFirstCall puts in place of the
// digits in a real file name.
const std::vector<CaseInputs> k_cases = {
    {"empty-agent", "test-session-empty-001", {"hook-check"}, {}},
    {"msg-agent", "test-session-msg-002", {"hook-check"}, {".has-messages", "spool.db"}},
    {"idle-agent", "test-session-idle-003", {"hook-check"}, {".idle-ready"}},
    {"idle-set-agent", "test-session-idle-004", {"hook-idle"}, {}},
    {"idle-drain-agent",
     "test-session-idle-drain-005",
     {"hook-idle"},
     {"inbox/<nanoseconds>-99999.msg"}},
    {"cache-agent", "test-session-cache-006", {"hook-check"}, {}},
    {"chain-agent", "test-session-chain-007", {"deliver", "hook-check", "hook-idle"}, {}},
};

// Reads the realtime clock, since the result is compared with file names and records that hold
// wall-clock times; a monotonic reading would not be comparable.
std::int64_t wall_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The cast comes before the multiplication, so the product is computed in 64 bits: 12 s and 5 ns
  // give 12'000'000'005.
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The agent whose perch the call's home holds ("" when none).
std::string agent_of(const InvocationRecord& record) {
  // Only a directory directly under .zeb/kezery counts: ".zeb/kezery/chain-agent" gives
  // "chain-agent", while ".zeb/kezery/chain-agent/inbox" has another parent and is passed over.
  // With several perches the first one in the tree's order would be returned.
  for (const auto& [path, entry] : record.home_tree) {
    const fs::path relative(path);
    if (relative.parent_path() == ".zeb/kezery" &&
        entry.kind == testkit::TreeEntry::Kind::directory) {
      return relative.filename();
    }
  }
  return {};
}

std::string variable_name(const std::string& entry) {
  // Cuts at the first '=', so "A=b=c" gives "A"; an entry without '=' is returned whole.
  return entry.substr(0, entry.find('='));
}

// `entries` without the fixture variables, sorted.
std::vector<std::string> other_variables(std::vector<std::string> entries) {
  // Works on its own copy of the list. Sorting makes the comparison independent of order, while a
  // variable passed twice stays in twice and still shows as a difference.
  std::erase_if(entries, [](const std::string& entry) {
    return k_fixture_variables.contains(variable_name(entry));
  });
  std::sort(entries.begin(), entries.end());
  return entries;
}

// This process's environment with `changes` applied, as the suite gets it.
std::vector<std::string> environment_with(const std::vector<testkit::EnvChange>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  // Changes apply in order, each first removing the entries of its name, so the last change to a
  // name wins. A change without a value only removes: KEZ_SESSION_ID set by the decoys and then
  // changed to nullopt ends up absent.
  for (const testkit::EnvChange& change : changes) {
    std::erase_if(entries,
                  [&](const std::string& entry) { return variable_name(entry) == change.name; });
    if (change.value) entries.push_back(change.name + "=" + *change.value);
  }
  return entries;
}

// One run of the suite with what was recorded of it. by_agent points into records, so records must
// stay as it is once the map is filled, and a copy of this struct would still point into the
// original.
struct RecordedRun {
  SuiteSandbox sandbox;
  // Taken when the object is made, before run_suite() starts the suite, so it is a lower bound for
  // times at which the cases write files.
  std::int64_t started_wall_ns = wall_clock_ns();
  SuiteRun run;
  std::vector<InvocationRecord> records;                                 // by start time
  std::map<std::string, std::vector<const InvocationRecord*>> by_agent;  // in start order
  std::vector<std::string> suite_environment;
};

// Fills an object in place and expects a fresh one: by_agent is appended to and not cleared, so
// entries from an earlier run would point at records since replaced.
void run_suite(RecordedRun& recorded, std::vector<std::string> arguments,
               const std::vector<testkit::EnvChange>& environment) {
  arguments.insert(arguments.begin(), {"--test-threads", "4"});
  recorded.run = recorded.sandbox.run(k_fake_suite, arguments, environment);
  recorded.records = load_records(recorded.sandbox.records());
  // With four threads the calls of different cases interleave in records. Grouping by agent
  // separates them again, and keeps each group in start order because records is walked in that
  // order.
  for (const InvocationRecord& record : recorded.records) {
    recorded.by_agent[agent_of(record)].push_back(&record);
  }
  recorded.suite_environment = environment_with(recorded.sandbox.suite_environment(environment));
}

class RecordedInputs : public ::testing::Test {
 protected:
  // The suite runs once for all tests of this fixture, which then only inspect the result. A test
  // that needs another environment makes its own RecordedRun, as
  // DeliverSeesTheSuitesOwnSessionIdOrNone does.
  static void SetUpTestSuite() {
    s_all_cases = new RecordedRun;
    // The duties, one agent each, whose inputs k_cases lists.
    run_suite(*s_all_cases, {"--group", "duties"}, k_suite_decoys);
  }
  static void TearDownTestSuite() { delete s_all_cases; }

  // The first call in the home of `agent`.
  static const InvocationRecord& first_call(const std::string& agent) {
    // The front is the agent's earliest call, so its home_tree shows the home before any call of
    // that case could change it.
    return *s_all_cases->by_agent.at(agent).front();
  }

  static RecordedRun* s_all_cases;
};

RecordedRun* RecordedInputs::s_all_cases = nullptr;

TEST_F(RecordedInputs, EveryCaseRunsItsCallsAndPasses) {
  ASSERT_TRUE(s_all_cases->run.process.exited_with(0)) << describe(s_all_cases->run);
  for (const CaseInputs& inputs : k_cases) {
    std::vector<std::string> calls;
    // An agent without calls yields an empty list here and so fails the comparison below. In other
    // tests a loop over such a list would run zero times and check nothing, which is why this test
    // compares the full sequence.
    for (const InvocationRecord* record : s_all_cases->by_agent[inputs.agent]) {
      calls.push_back(record->subcommand());
    }
    EXPECT_EQ(calls, inputs.subcommands) << inputs.agent;
  }
}

TEST_F(RecordedInputs, HooksGetTheirSubcommandAndCompactEventByteForByte) {
  for (const CaseInputs& inputs : k_cases) {
    for (const InvocationRecord* record : s_all_cases->by_agent[inputs.agent]) {
      const std::string subcommand = record->subcommand();
      // A deliver takes a message body on stdin instead of an event;
      // DeliverGetsRecipientSenderAndExactBody checks it.
      if (subcommand == "deliver") continue;
      EXPECT_EQ(std::vector<std::string>(record->argv.begin() + 1, record->argv.end()),
                std::vector<std::string>{subcommand});
      // Built by plain concatenation, so the sessions in k_cases must need no JSON escaping. For
      // idle-agent the result is {"session_id":"test-session-idle-003"}, with no space and no
      // newline at the end.
      const std::string expected =
          subcommand == "hook-idle"
              ? R"({"session_id":")" + inputs.session + R"(","hook_event_name":"Stop"})"
              : R"({"session_id":")" + inputs.session + R"("})";
      EXPECT_EQ(record->stdin_bytes, expected) << inputs.agent << " " << subcommand;
    }
  }
}

TEST_F(RecordedInputs, DeliverGetsRecipientSenderAndExactBody) {
  const InvocationRecord& deliver = first_call("chain-agent");
  ASSERT_EQ(deliver.subcommand(), "deliver");
  EXPECT_EQ(std::vector<std::string>(deliver.argv.begin() + 1, deliver.argv.end()),
            (std::vector<std::string>{"deliver", "chain-agent", "test-sender"}));
  // The final newline belongs to the body: a launcher that trimmed it or added another would fail
  // here.
  EXPECT_EQ(deliver.stdin_bytes, "Chain test message\n");
}

TEST_F(RecordedInputs, HooksSeeTheFixtureHomeAndSessionInsteadOfTheSuites) {
  for (const CaseInputs& inputs : k_cases) {
    for (const InvocationRecord* record : s_all_cases->by_agent[inputs.agent]) {
      const std::string context = inputs.agent + " " + record->subcommand();
      for (const std::string& name : k_fixture_variables) {
        // A deliver's session id is not the fixture's but whatever the suite itself has, so it is
        // left to the next test.
        if (name == "KEZ_SESSION_ID" && record->subcommand() == "deliver") continue;
        // The count matters beside the value: an environment may hold the same name twice, and a
        // lookup that finds the fixture's entry would not reveal the suite's decoy next to it.
        EXPECT_EQ(record->environment_count(name), 1u) << context << " " << name;
      }
      EXPECT_EQ(record->environment_value("HOME"), record->home) << context;
      EXPECT_EQ(record->environment_value("USERPROFILE"), record->home) << context;
      EXPECT_EQ(record->environment_value("ZEB_HOME"), record->home + "/.zeb") << context;
      if (record->subcommand() != "deliver") {
        EXPECT_EQ(record->environment_value("KEZ_SESSION_ID"), inputs.session) << context;
      }
    }
  }
}

TEST_F(RecordedInputs, DeliverSeesTheSuitesOwnSessionIdOrNone) {
  const InvocationRecord& with_session = first_call("chain-agent");
  EXPECT_EQ(with_session.environment_count("KEZ_SESSION_ID"), 1u);
  EXPECT_EQ(with_session.environment_value("KEZ_SESSION_ID"), "suite-session");

  // The chain alone, with no KEZ_SESSION_ID in the suite's environment.
  RecordedRun chain_alone;
  std::vector<testkit::EnvChange> without_session = k_suite_decoys;
  without_session.push_back({"KEZ_SESSION_ID", std::nullopt});
  run_suite(chain_alone, {"--exact", k_chain_case}, without_session);
  ASSERT_TRUE(chain_alone.run.process.exited_with(0)) << describe(chain_alone.run);
  // Must hold before the records are indexed. Only one case ran, so the order by start time is the
  // case's own: the deliver at 0, the hooks at 1 and 2.
  ASSERT_EQ(chain_alone.records.size(), 3u);
  EXPECT_EQ(chain_alone.records[0].subcommand(), "deliver");
  EXPECT_EQ(chain_alone.records[0].environment_count("KEZ_SESSION_ID"), 0u);
  // The hooks must get the fixture's session even though the suite has none to replace.
  for (const std::size_t hook : {1, 2}) {
    EXPECT_EQ(chain_alone.records[hook].environment_value("KEZ_SESSION_ID"),
              "test-session-chain-007");
  }
  EXPECT_EQ(chain_alone.run.tmpdir_leftovers, std::vector<std::string>{});
}

TEST_F(RecordedInputs, EveryOtherVariableReachesTheToolUnchanged) {
  const std::vector<std::string> expected = other_variables(s_all_cases->suite_environment);
  // Guards the comparison below, which would also succeed if the probe were missing from both
  // sides.
  ASSERT_NE(
      std::find(expected.begin(), expected.end(), "FAKE_KEZ_PROBE=two words = one \xC3\xBC value"),
      expected.end());
  for (const InvocationRecord& record : s_all_cases->records) {
    EXPECT_EQ(other_variables(record.environment), expected) << record.subcommand();
  }
}

TEST_F(RecordedInputs, ToolStartsInTheSuitesDirectoryWithOnlyStandardDescriptors) {
  for (const InvocationRecord& record : s_all_cases->records) {
    EXPECT_EQ(record.working_dir, s_all_cases->sandbox.working_dir().string());
    // The cases start their tools from several threads, so a pipe end of one case that leaked into
    // another's tool would appear here as an additional number.
    EXPECT_EQ(record.open_fds, (std::vector<int>{0, 1, 2})) << record.subcommand();
  }
}

TEST_F(RecordedInputs, ToolsParentIsTheSuiteWhosePidEveryInfoJsonHolds) {
  // The first record supplies the pid and the rest must agree with it. It must differ from this
  // test's own pid, because the tool is started by the suite and not by the test.
  const std::int64_t suite_pid = s_all_cases->records.front().parent_pid;
  EXPECT_NE(suite_pid, ::getpid());
  for (const InvocationRecord& record : s_all_cases->records) {
    EXPECT_EQ(record.parent_pid, suite_pid);
  }
  // Each perch registers its agent under the session its hooks run for.
  for (const CaseInputs& inputs : k_cases) {
    const InvocationRecord& record = first_call(inputs.agent);
    const nlohmann::json info = nlohmann::json::parse(
        record.home_tree.at(".zeb/kezery/" + inputs.agent + "/info.json").bytes);
    EXPECT_EQ(info.at("pid"), suite_pid) << inputs.agent;
    EXPECT_EQ(info.at("kez_id"), inputs.agent);
    EXPECT_EQ(info.at("session_id"), inputs.session) << inputs.agent;
  }
}

TEST_F(RecordedInputs, HomeHoldsExactlyTheFixtureFilesAtTheFirstCall) {
  using Kind = testkit::TreeEntry::Kind;
  const std::string settings = k_host_settings;
  // Nineteen digits without a leading zero is the length of a present-day time in nanoseconds:
  // 1'700'000'000 s times 1'000'000'000 has nineteen.
  const std::regex inbox_message(R"(inbox/[1-9][0-9]{18}-99999\.msg)");
  for (const CaseInputs& inputs : k_cases) {
    const InvocationRecord& record = first_call(inputs.agent);
    const std::string perch = ".zeb/kezery/" + inputs.agent + "/";
    // What every perch has in common. The whole maps are compared in the end, so a file too many
    // fails as surely as a missing one, and so does a directory where a file belongs.
    std::map<std::string, Kind> expected = {
        {settings, Kind::directory},
        {settings + "/LIVE_AGENT_IDS.json", Kind::file},
        {settings + "/settings.json", Kind::file},
        {".zeb", Kind::directory},
        {".zeb/kezery", Kind::directory},
        {perch.substr(0, perch.size() - 1), Kind::directory},
        {perch + "inbox", Kind::directory},
        {perch + "info.json", Kind::file},
        {perch + "ready", Kind::file},
    };
    for (const std::string& extra : inputs.perch_extras)
      expected.emplace(perch + extra, Kind::file);
    std::map<std::string, Kind> found;
    for (const auto& [path, entry] : record.home_tree) {
      const bool is_message =
          path.starts_with(perch) && std::regex_match(path.substr(perch.size()), inbox_message);
      // The digits differ from run to run, so a real message name is replaced by the fixed text
      // that k_cases uses. Two messages would fall together under that one key;
      // InboxMessageIsNamedByTheWallClock counts them.
      found.emplace(is_message ? perch + "inbox/<nanoseconds>-99999.msg" : path, entry.kind);
    }
    EXPECT_EQ(found, expected) << inputs.agent;
  }
}

// The host's settings name the tool under test, the one --tool chose.
TEST_F(RecordedInputs, HostSettingsNameTheToolUnderTest) {
  const std::string tool(k_fake_kez);
  for (const CaseInputs& inputs : k_cases) {
    const nlohmann::json settings =
        nlohmann::json::parse(first_call(inputs.agent)
                                  .home_tree.at(std::string(k_host_settings) + "/settings.json")
                                  .bytes);
    EXPECT_EQ(settings.at("env").at("KEZ"), tool) << inputs.agent;
    EXPECT_EQ(settings.at("env").at("LIVE"), tool + " live") << inputs.agent;
  }
}

TEST_F(RecordedInputs, InboxMessageIsNamedByTheWallClock) {
  const InvocationRecord& record = first_call("idle-drain-agent");
  const std::string inbox = ".zeb/kezery/idle-drain-agent/inbox/";
  std::vector<std::string> messages;
  for (const auto& [path, entry] : record.home_tree) {
    if (path.starts_with(inbox)) messages.push_back(path.substr(inbox.size()));
  }
  // Stops the test before front() would be called on an empty list.
  ASSERT_EQ(messages.size(), 1u);
  const std::string& name = messages.front();
  // Has to hold before the conversion below: it ensures that digits, and nothing else, stand
  // before the first '-'.
  ASSERT_TRUE(std::regex_match(name, std::regex(R"([1-9][0-9]*-99999\.msg)"))) << name;
  const std::int64_t written_ns = std::stoll(name.substr(0, name.find('-')));
  // The message must have been written after the RecordedRun was made and no later than the start
  // of the call that finds it.
  EXPECT_GE(written_ns, s_all_cases->started_wall_ns);
  EXPECT_LE(written_ns, record.started_wall_ns);
}

// What the drain case's hook-check is to drain is pending when it starts.
TEST_F(RecordedInputs, SpoolHoldsOnlyPendingRowsAtTheFirstCall) {
  const InvocationRecord& record = first_call("msg-agent");
  ASSERT_EQ(record.spools.size(), 1u);
  const std::vector<testkit::SpoolRow>& rows = record.spools.at(".zeb/kezery/msg-agent/spool.db");
  // Without a row the loop below would pass while checking nothing.
  EXPECT_FALSE(rows.empty());
  for (const testkit::SpoolRow& row : rows) EXPECT_EQ(row.delivered, 0) << row.body;
}

TEST_F(RecordedInputs, EachCaseHasItsOwnHomeDirectlyInTmpdir) {
  // The home is a hidden directory named ".tmp" and six letters or digits, such as ".tmpA1b2C3".
  const std::regex home_name(R"(\.tmp[A-Za-z0-9]{6})");
  std::set<std::string> homes;
  for (const CaseInputs& inputs : k_cases) {
    const auto& calls = s_all_cases->by_agent[inputs.agent];
    ASSERT_FALSE(calls.empty()) << inputs.agent;
    const fs::path home(calls.front()->home);
    EXPECT_EQ(home.parent_path(), s_all_cases->sandbox.tmpdir()) << home;
    EXPECT_TRUE(std::regex_match(home.filename().string(), home_name)) << home;
    for (const InvocationRecord* call : calls) EXPECT_EQ(call->home, home.string());
    homes.insert(home.string());
  }
  // The set merges equal paths, so two cases sharing a home would leave fewer homes than the seven
  // rows.
  EXPECT_EQ(homes.size(), k_cases.size());
  EXPECT_EQ(s_all_cases->run.tmpdir_leftovers, std::vector<std::string>{});
}

}  // namespace
}  // namespace faults
