// Where a line of source stands, as reports show it.
#pragma once

#include <string_view>

namespace runner {

// A file and a line of this program's source. The file is named as the
// compiler was given it, with the repository root cut off by
// -fmacro-prefix-map (so "tests/hook_chain.cpp"), and refers to a string
// literal, which outlives every result; empty when unknown.
struct SourceLocation {
  std::string_view file;
  unsigned line = 0;

  // As a default argument: the location of the call. The compilers' own
  // builtins, which std::source_location is made of: clang 14 with
  // libstdc++ 12 has no std::source_location, and both compilers apply
  // -fmacro-prefix-map to __builtin_FILE.
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    return {file, line};
  }

  bool operator==(const SourceLocation&) const = default;
};

}  // namespace runner
