#pragma once

#include <chrono>
#include <string_view>

namespace kez {

// Writes all of `data` to `fd` (a pipe, a file or a terminal, left in blocking mode as the
// reader shares it), waiting for the reader at most `limit` in all. Throws RuntimeFailure
// naming `what` when a write fails or the limit passes first; part of `data` may then have
// been written.
void write_within(int fd, std::string_view data, std::chrono::milliseconds limit,
                  std::string_view what);

}  // namespace kez
