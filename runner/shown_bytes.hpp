// Showing bytes that a child process read or wrote in a text report, so that
// a reader sees exactly what was there, invisible characters included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

// How many bytes of one stream a report shows at most.
inline constexpr std::size_t k_shown_bytes_limit = 4096;

// `bytes` as one line of readable text: printable UTF-8 as it is; line feed,
// tab and carriage return as \n, \t and \r; a backslash as \\; every other
// control character and every byte that is not part of well-formed UTF-8 as
// \xNN; C1 controls and invisible format characters (zero-width spaces,
// direction marks and overrides, line and paragraph separators, the BOM) as
// \u{NNNN}. The result holds no control character.
std::string escape_bytes(std::string_view bytes);

// One stream as a block of report lines, each starting with `indent` and
// ending in a line feed:
//   "<label> (0 bytes)"                       when empty;
//   "<label> (N bytes): <escaped>"            when it is one line (a line feed
//                                             at its very end included);
//   "<label> (N bytes):" then each line       otherwise, each line escaped (its
//                                             line feed shown as \n) and
//                                             indented two more spaces.
// Only the first `limit` bytes are shown, cut back to the start of a UTF-8
// sequence that would be split; the header then says "(N bytes, first M
// shown)".
std::string show_stream(std::string_view label, std::string_view bytes, std::string_view indent,
                        std::size_t limit = k_shown_bytes_limit);

}  // namespace runner
