/*
 * Checks the order of shuffled and repeated runs, mostly by capturing a run's report and reading
 * the case names back out of its status lines. The eight cases pass at once, so nothing but their
 * order tells one round from another. Captured runs that compare orders use one worker thread,
 * because with more the lines could come out in another order than the cases were handed out. One
 * test skips the report and asks RoundOrder itself for successive rounds.
 */
#include "runner/rounds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "runner/test_support.hpp"

namespace runner::rounds_test {
namespace {

using testing::lines_of;
using testing::make_case;
using testing::run_capture;

void pass() {}

constexpr CaseDescriptor k_cases[] = {
    make_case("a", pass), make_case("b", pass), make_case("c", pass), make_case("d", pass),
    make_case("e", pass), make_case("f", pass), make_case("g", pass), make_case("h", pass),
};

// The case names of a one-thread run's status lines, in the order they ran.
std::vector<std::string> run_order(const std::string& out) {
  // Takes only lines that end in an ok status, so the seed line, blank lines and the result line
  // drop out; a failed case would be missing from the names.
  static const std::regex k_status(R"(^test (\S+) .*\.\.\. ok.*$)");
  std::vector<std::string> names;
  for (const std::string& line : lines_of(out)) {
    std::smatch match;
    if (std::regex_match(line, match, k_status)) names.push_back(match[1]);
  }
  return names;
}

TEST(Rounds, ASeedReplaysTheShuffledOrderOfEveryRound) {
  const std::vector<std::string> args = {"--seed", "4242", "--repeat", "3", "--test-threads", "1"};
  const auto first = run_capture(args, k_cases);
  const auto again = run_capture(args, k_cases);
  const std::vector<std::string> order = run_order(first.out);
  ASSERT_EQ(order.size(), 24u) << first.out;
  EXPECT_EQ(run_order(again.out), order);

  std::set<std::vector<std::string>> rounds;
  for (int round = 0; round < 3; ++round) {
    // Round r holds entries 8r to 8r + 7 of the flat list, so round 1 is 8 to 15. The assertion on
    // 24 names above keeps these iterators in range.
    std::vector<std::string> names(order.begin() + round * 8, order.begin() + round * 8 + 8);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
    rounds.insert(names);
  }
  // Eight cases have 40320 orders: three rounds in name order, or all alike,
  // would mean nothing was shuffled.
  EXPECT_EQ(rounds.size(), 3u) << first.out;
  EXPECT_EQ(rounds.count({"a", "b", "c", "d", "e", "f", "g", "h"}), 0u) << first.out;
}

TEST(Rounds, AShuffledRunPrintsTheSeedThatReplaysIt) {
  const auto shuffled = run_capture({"--shuffle", "--test-threads", "1"}, k_cases);
  const auto lines = lines_of(shuffled.out);
  ASSERT_FALSE(lines.empty());
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, std::regex(R"(shuffle seed: (\d+))")))
      << shuffled.out;
  // The seed goes back in exactly as printed, without --shuffle: the seed alone has to turn
  // shuffling on, or the first line would not match.
  const auto replayed = run_capture({"--seed", match[1], "--test-threads", "1"}, k_cases);
  EXPECT_EQ(lines_of(replayed.out)[0], lines[0]);
  EXPECT_EQ(run_order(replayed.out), run_order(shuffled.out));
}

TEST(Rounds, WithoutASeedEveryRoundRunsInTheGivenOrder) {
  std::vector<const CaseDescriptor*> cases;
  for (const CaseDescriptor& descriptor : k_cases) cases.push_back(&descriptor);
  RoundOrder order(cases, std::nullopt);
  EXPECT_EQ(order.next(), cases);
  EXPECT_EQ(order.next(), cases);

  // Equal seeds must agree on the first round, and seeds 1 and 2 must differ there.
  RoundOrder seeded(cases, 1);
  RoundOrder same_seed(cases, 1);
  RoundOrder other_seed(cases, 2);
  const auto first = seeded.next();
  EXPECT_EQ(same_seed.next(), first);
  EXPECT_NE(other_seed.next(), first);
}

TEST(Rounds, ListIsNeitherShuffledNorRepeated) {
  const auto run = run_capture({"--list", "--seed", "3", "--repeat", "2", "a", "b"}, k_cases);
  EXPECT_EQ(run.out, "a: test\nb: test\n");
}

}  // namespace
}  // namespace runner::rounds_test
