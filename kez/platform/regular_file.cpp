/*
 * Reads or probes a file on top of open_regular_file, which does the checks and fills in state and
 * modification time. Failures come back as a refused RegularFile.
 */
#include "platform/regular_file.hpp"

#include <utility>

#include "errors.hpp"
#include "platform/regular_file_open.hpp"

namespace kez {

RegularFile refused_file(const std::string& path, std::string_view operation,
                         std::string_view cause) {
  RegularFile file;
  file.state = RegularFile::State::refused;
  file.problem = describe(operation, path, cause);
  return file;
}

RegularFile oversized_file(const std::string& path, std::uint64_t size, std::size_t cap) {
  return refused_file(path, "read",
                      "file of " + std::to_string(size) + " bytes is over the limit of " +
                          std::to_string(cap) + " bytes");
}

RegularFile read_regular_file(const std::string& path, std::size_t cap) {
  RegularFile file;
  UniqueFd fd = open_regular_file(path, cap, file);
  if (!fd.valid()) return file;
  try {
    ReadResult got = read_fd(fd.get(), cap, path);
    // The file grew past the cap after it was measured.
    if (got.over_limit) {
      // Returns a new object, since `file` already says `read` from the open.
      return refused_file(path, "read",
                          "file is over the limit of " + std::to_string(cap) + " bytes");
    }
    file.content = std::move(got.data);
  } catch (const RuntimeFailure& error) {
    // Starts afresh so that the `read` state and modification time set by the open do not survive
    // a failed read.
    RegularFile failed;
    failed.state = RegularFile::State::refused;
    failed.problem = error.what();
    return failed;
  }
  return file;
}

RegularFile probe_regular_file(const std::string& path) {
  RegularFile file;
  // The largest size_t as cap keeps size from being a reason to refuse; the descriptor is not
  // needed, only what `file` now says.
  open_regular_file(path, static_cast<std::size_t>(-1), file);
  return file;
}

}  // namespace kez
