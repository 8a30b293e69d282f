#include "platform/timed_write.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "errors.hpp"
#include "file_io.hpp"
#include "test_support.hpp"

namespace kez {
namespace {

using testing::make_pipe;
using testing::PipeEnds;

// A reader that never reads: the write gives up at the limit instead of blocking for good.
TEST(WriteWithin, GivesUpOnAReaderThatDoesNotRead) {
  PipeEnds pipe = make_pipe();
  std::string output(1 << 20, 'x');  // far over a pipe's buffer
  try {
    write_within(pipe.write_end.get(), output, std::chrono::milliseconds(100), "stdout");
    FAIL() << "the write did not give up";
  } catch (const RuntimeFailure& error) {
    EXPECT_NE(std::string(error.what()).find("write 'stdout': the reader took more than 100 ms"),
              std::string::npos)
        << error.what();
  }
}

// A reader that takes its time but keeps up: everything arrives intact, in order.
TEST(WriteWithin, DeliversEverythingToAReaderThatKeepsUp) {
  PipeEnds pipe = make_pipe();
  std::string output;
  for (int i = 0; output.size() < 300000; ++i) output += std::to_string(i) + ",";
  std::string received;
  std::thread reader(
      [&] { received = read_fd(pipe.read_end.get(), output.size() + 1, "pipe").data; });
  write_within(pipe.write_end.get(), output, std::chrono::seconds(20), "stdout");
  pipe.write_end = UniqueFd();
  reader.join();
  EXPECT_TRUE(received == output) << received.size() << " of " << output.size() << " bytes";
}

TEST(WriteWithin, ReportsABrokenPipeAsBefore) {
  PipeEnds pipe = make_pipe();
  pipe.read_end = UniqueFd();
  testing::ignore_broken_pipe_signal();
  try {
    write_within(pipe.write_end.get(), "hello", std::chrono::seconds(1), "stdout");
    FAIL() << "no error";
  } catch (const RuntimeFailure& error) {
    EXPECT_EQ(std::string(error.what()), "write 'stdout': Broken pipe");
  }
}

}  // namespace
}  // namespace kez
