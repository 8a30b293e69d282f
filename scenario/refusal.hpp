// What deliver says when it refuses a body for a character that XML 1.0
// cannot hold: a control character other than tab, line feed and carriage
// return (U+0000 to U+001F), or the noncharacter U+FFFE or U+FFFF. The
// first one is named with where it stands, characters and columns counted in
// code points from 1, lines from 1 by line feeds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace scenario
