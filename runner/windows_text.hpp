// Text at the edge of the Windows API, for the runner and the suites built on it: they keep
// paths and messages in UTF-8, the system takes and gives UTF-16. Windows only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace runner {

// `utf8` as UTF-16. Throws std::runtime_error "not valid UTF-8: <utf8>" when it is not.
std::wstring wide_from_utf8(std::string_view utf8);

// `wide` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);

// The system's description of `error` (FormatMessageW) as UTF-8, without the line break it
// ends with; "Windows error N" when the system has none.
std::string system_description(DWORD error);

}  // namespace runner
