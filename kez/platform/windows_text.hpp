// Text at the edge of the Windows API: kez keeps paths and messages in UTF-8, the system
// takes and gives UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kez {

// `utf8` as UTF-16. Throws RuntimeFailure naming `utf8` when it is not valid UTF-8.
std::wstring to_wide(std::string_view utf8);

// `wide` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);

// The system's description of `error` (FormatMessageW), as UTF-8 without the line break it
// ends with; "Windows error N" when the system has none.
std::string describe_windows_error(DWORD error);

// Throws RuntimeFailure "<operation> '<path>': <the system's description of error>".
[[noreturn]] void throw_windows_error(std::string_view operation, std::string_view path,
                                      DWORD error);

}  // namespace kez
