// The concurrency case against drains and deliveries that race. Each racy
// stand-in is sound one run at a time (the fault table shows it passes every
// other case), so only the concurrency case can catch it: it must fail, with
// a text that names the message and the kind of loss the race leaves open,
// and the sound tool must pass it every time.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/faults/suite_run.hpp"
#include "tests/faults/suite_source.hpp"

namespace faults {
namespace {

// A race may go the harmless way in one round; three rounds, stopped at the
// first failure, make a miss all but impossible for a racy tool.
constexpr const char* k_race_rounds = "3";

const std::string k_message = R"(s\d\d-m\d{3} from race-sender-\d\d to race-agent-(one|two))";
const std::string k_seed = R"( \(schedule seed \d+\))";

struct RaceRow {
  std::string fault;
  std::string failure_pattern;  // what every failed round must report; empty: none may fail
};

// Names the row in test listings.
void PrintTo(const RaceRow& row, std::ostream* out) {
  *out << row.fault;
}

const RaceRow k_race_rows[] = {
    {"none", ""},
    // Two drains read the same pending rows: both show them.
    {"check_reads_outside_transaction",
     "a delivered message was shown more than once, [2-9] times: " + k_message + k_seed +
         ", got: "},
    // Rows queued between its read and its update are marked unshown, and two
    // drains may still read the same rows.
    {"check_marks_all_after_reading",
     "a delivered message was (never shown: " + k_message + k_seed +
         "$|shown more than once, [2-9] times: " + k_message + k_seed + ", got: )"},
    {"deliver_gives_up_when_busy",
     "deliver should exit 0 beside other deliveries and drains, " + k_message + " exited 1" +
         k_seed + R"(, stderr: kez: deliver: '.*/spool\.db': database is locked\n$)"},
};

class RaceFaults : public ::testing::TestWithParam<RaceRow> {};

TEST_P(RaceFaults, TheConcurrencyCaseCatchesEveryRaceAndPassesTheSoundTool) {
  const RaceRow& row = GetParam();
  const SuiteSandbox sandbox;
  const SuiteRun run =
      sandbox.run(k_fake_suite, {"--exact", k_race_case, "--repeat", k_race_rounds, "--until-failure"},
                  // No records: fake_kez's snapshot of a home whose files other runs
                  // remove meanwhile would fail the stand-in itself.
                  {{"FAKE_KEZ_FAULT", row.fault}, {"FAKE_KEZ_RECORD_DIR", ""}});
  const SuiteSource source(HOOK_CHAIN_SOURCE);

  int failed = 0;
  for (const auto& [name, report] : run.cases) {
    if (report.passed) continue;
    ++failed;
    EXPECT_FALSE(row.failure_pattern.empty()) << name << " failed: " << report.failure_text;
    if (row.failure_pattern.empty()) continue;
    EXPECT_TRUE(std::regex_search(report.failure_text, std::regex("^" + row.failure_pattern)))
        << name << " reported:\n"
        << report.failure_text;
    EXPECT_EQ(source.check_location_problem(k_race_case, report.location, report.failure_text), "")
        << name;
  }
  if (row.failure_pattern.empty()) {
    EXPECT_TRUE(run.process.exited_with(0)) << describe(run);
  } else {
    EXPECT_EQ(failed, 1) << "no round caught " << row.fault << "\n" << describe(run);
    EXPECT_TRUE(run.process.exited_with(1)) << describe(run);
  }
  EXPECT_EQ(run.tmpdir_leftovers, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Races, RaceFaults, ::testing::ValuesIn(k_race_rows),
                         [](const ::testing::TestParamInfo<RaceRow>& info) {
                           return info.param.fault;
                         });

}  // namespace
}  // namespace faults
