#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kez {

// Input that kez refuses to act on: a bad id, an empty or oversized body. `main` maps it to
// exit status 2. The message names what was refused and why, without the "kez: " prefix.
class RefusedInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure at run time: no such agent, a file or database that cannot be used. `main` maps
// it to exit status 1. The message names the operation, the path and the cause.
class RuntimeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "<operation> '<path>': <cause>", the form of every run-time error message.
std::string describe(std::string_view operation, std::string_view path, std::string_view cause);

// Throws RuntimeFailure for a failed system call, with strerror(error_number) as the cause.
[[noreturn]] void throw_system_error(std::string_view operation, std::string_view path,
                                     int error_number);

}  // namespace kez
