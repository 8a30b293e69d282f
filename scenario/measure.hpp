// How long messages are as the agent is shown them.
//
// The host keeps 10,000 characters of a hook's context, and how the messages
// are written in the kez_messages XML is the tool's choice. So the model
// measures two ways: the least any well-formed writing takes (only & and <
// escaped, > only after "]]", the quote the sender needs the fewer of, or
// the body as one CDATA section), which tells a body that no tool can show
// whole in one turn; and the plain writing (&, <, > and, in the sender, "
// escaped), which tells a queue that a sound tool shows whole in one turn,
// with a fifth of the turn to spare for writing choices of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host_reading/host_reading.hpp"

namespace scenario {

// A context that a queue written plainly within this many characters
// surely fits in.
constexpr std::size_t k_surely_fits = host_reading::k_context_characters * 4 / 5;

// A stored message as kez shows it: in the sender and the body each control
// character that XML 1.0 forbids (U+0000 to U+001F but tab, line feed and
// carriage return) as its Control Picture (U+2400 plus its code), U+FFFE and
// U+FFFF as U+FFFD, every other character as it is; and, in a row another
// program wrote, each byte that starts no UTF-8 sequence as U+FFFD.
host_reading::ShownMessage shown_form(const host_reading::ShownMessage& stored);

// Whether `read` is how a tool may show `stored`: its shown_form(), where a
// sender id or a body that is no UTF-8 may show each stretch of bytes that
// are none as one U+FFFD or as several (one for each ill-formed sequence, as
// the Unicode standard recommends, or one for each byte).
bool shown_as(const host_reading::ShownMessage& read, const host_reading::ShownMessage& stored);

// The characters the least well-formed writing of `messages` takes,
// wrapper included.
std::size_t least_context_characters(const std::vector<host_reading::ShownMessage>& messages);

// The characters the plain writing of `messages` takes, wrapper included.
std::size_t plain_context_characters(const std::vector<host_reading::ShownMessage>& messages);

// How many times `needle` (not empty) stands in `text`, counting only
// occurrences that do not overlap.
std::size_t count_occurrences(std::string_view text, std::string_view needle);

// `opening` followed by as much of `filler` (UTF-8, repeated) as makes it
// `characters` characters long; `opening` itself when it is that long
// already.
std::string filled_text(std::string_view opening, std::size_t characters, std::string_view filler);

}  // namespace scenario
