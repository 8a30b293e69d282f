// Reading which calls a trace says were refused: the file each named, by path or by
// descriptor, and the cause, from lines as strace 6 writes them; calls that went through are
// no refusals.
#include "runner/refused_calls.hpp"

#include <gtest/gtest.h>

namespace runner {
namespace {

// Mixes five refused calls with two that went through and an exit line without a line feed after
// it. The poll returned 0 rather than -1, yet counts as refused, since only the mark at the line's
// end decides.
constexpr std::string_view k_trace =
    "openat(AT_FDCWD</tmp>, \"/h/.zeb/kezery/a/spool.db-wal\", O_RDWR|O_CREAT|O_CLOEXEC, 0600) = "
    "4</h/.zeb/kezery/a/spool.db-wal>\n"
    "pwrite64(4</h/.zeb/kezery/a/spool.db-wal>, \"\\0\\0\\0\\2<\"..., 24, 37112) = -1 EIO "
    "(Input/output error) (INJECTED)\n"
    "openat(AT_FDCWD</tmp>, \"/h/.zeb/kezery/a/.has-messages\", O_RDONLY|O_CREAT, 0644) = -1 "
    "EACCES (Permission denied) (INJECTED)\n"
    "[pid  4242] unlink(\"/h/.zeb/kezery/.session-cache.tmp.0\") = -1 EPERM (Operation not "
    "permitted) (INJECTED)\n"
    "close(3</h/.zeb/kezery/.session-cache.tmp.17>) = -1 EIO (Input/output error) (INJECTED)\n"
    "poll([{fd=1<pipe:[31337]>, events=POLLOUT}], 1, 1999) = 0 (Timeout) (INJECTED)\n"
    "close(5</h/.zeb/kezery/a/spool.db-shm>) = 0\n"
    "+++ exited with 0 +++";

TEST(RefusedCalls, NamesEachRefusedCallsFileAndCause) {
  const std::vector<RefusedCall> calls = refused_calls(k_trace);
  struct Expected {
    std::string_view call, path, cause;
  };
  // For openat the quoted argument is the file, not the /tmp in angle brackets before it; for
  // pwrite64, close and poll the first angle brackets hold it. The unlink row also checks that the
  // pid prefix stays out of the call's name.
  const Expected expected[] = {
      {"pwrite64", "/h/.zeb/kezery/a/spool.db-wal", "Input/output error"},
      {"openat", "/h/.zeb/kezery/a/.has-messages", "Permission denied"},
      {"unlink", "/h/.zeb/kezery/.session-cache.tmp.0", "Operation not permitted"},
      {"close", "/h/.zeb/kezery/.session-cache.tmp.17", "Input/output error"},
      {"poll", "pipe:[31337]", "Timeout"},
  };
  // Stops the test on a mismatch, as the loop below indexes expected by the size of calls.
  ASSERT_EQ(calls.size(), std::size(expected));
  for (std::size_t index = 0; index < calls.size(); ++index) {
    EXPECT_EQ(calls[index].call, expected[index].call) << index;
    EXPECT_EQ(calls[index].path, expected[index].path) << index;
    EXPECT_EQ(calls[index].cause, expected[index].cause) << index;
  }
}

TEST(RefusedCalls, ATraceWithoutRefusalsHasNone) {
  EXPECT_TRUE(refused_calls("").empty());
  // The final line feed leaves an empty rest, which ends the loop.
  EXPECT_TRUE(refused_calls("close(3</tmp/x>) = 0\n+++ exited with 0 +++\n").empty());
}

}  // namespace
}  // namespace runner
