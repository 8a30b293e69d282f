// Turning arbitrary bytes into XML 1.0 text that any parser accepts.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// Escapes `text` for a double-quoted attribute value. Tab, line feed and
// carriage return are written as character references so that attribute
// value normalisation keeps them. Bytes that XML 1.0 cannot carry (control
// characters other than tab, LF and CR, U+FFFE, U+FFFF, and anything that is
// not well-formed UTF-8) each become U+FFFD, the replacement character.
std::string xml_attribute_text(std::string_view text);

// Escapes `text` for element content, with the same replacement as
// xml_attribute_text; carriage return is written as a character reference so
// that end-of-line handling keeps it.
std::string xml_content_text(std::string_view text);

}  // namespace runner
