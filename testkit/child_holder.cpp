// A program that uses testkit, for process_test.cpp to kill:
//
//   testkit_child_holder PID_FILE
//
// starts `sleep 1000` through testkit::Child, writes the sleep's pid to PID_FILE (whole, by a
// rename) and waits until a signal ends it. It exits 2, saying why on stderr, when it cannot.

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "testkit/process.hpp"

int main(int argc, char** argv) {
  try {
    if (argc != 2) throw std::invalid_argument("usage: testkit_child_holder PID_FILE");
    const testkit::Child sleeper(testkit::Command{"/bin/sleep", {"1000"}, {}, {}}, "");
    const std::filesystem::path pid_file = argv[1];
    const std::filesystem::path written = pid_file.string() + ".tmp";
    std::ofstream(written) << sleeper.pid() << "\n";
    std::filesystem::rename(written, pid_file);
    for (;;) ::pause();
  } catch (const std::exception& error) {
    std::cerr << "testkit_child_holder: " << error.what() << std::endl;
    return 2;
  }
}
