// What deliver says when it refuses a body for a character that XML 1.0
// cannot hold: a control character other than tab, line feed and carriage
// return (U+0000 to U+001F), or the noncharacter U+FFFE or U+FFFF. The
// first one is named with where it stands, characters and columns counted in
// code points from 1, lines from 1 by line feeds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host_reading/host_reading.hpp"

namespace scenario {

// The line (without its line feed) deliver writes on stderr to refuse
// `body`, well-formed UTF-8, for its first such character:
//   kez: message body holds the control character U+0007 at character 9
//   (line 2, column 3): a body may hold no control character but tab, line
//   feed and carriage return
//   kez: message body holds the noncharacter U+FFFF at character 5 (line 2,
//   column 3), which XML cannot hold and the agent's host refuses
// None when it holds none.
std::optional<std::string> forbidden_character_refusal(std::string_view body);

// The most bytes of a body that deliver reads: a longer one is refused for
// its length alone.
constexpr std::size_t k_most_body_bytes = std::size_t{1} << 20;

// What is wrong with `err`, all that deliver wrote on stderr to refuse
// `message` for being too long for one turn; empty when nothing is. It is
// one line, as kez/README.md words it:
//   kez: message body is too long to be shown in one turn: it takes 15,042
//   characters as shown (escapes and wrapper included), at most 10,000 fit
// the count of some writing of the message alone (the least one at most),
// written with a comma between each three digits; or, for a body over
// k_most_body_bytes:
//   kez: message body is too long to be shown in one turn: it is over
//   1,048,576 bytes, at most 10,000 characters fit
std::string too_long_refusal_problem(const host_reading::ShownMessage& message,
                                     std::string_view err);

}  // namespace scenario
