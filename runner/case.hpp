// A test case as the runner sees it, and the macros that define one.
#pragma once

#include <span>
#include <string_view>

namespace runner {

enum class CaseKind { unit, integration };

struct CaseGroup;

// Where a case's name stands in its source file. Lines and columns count from
// 1; end_column is one past the name's last character.
struct SourceSpan {
  std::string_view file;
  unsigned line = 0;
  unsigned start_column = 0;
  unsigned end_column = 0;
};

// One registered case. A case passes by returning and fails by throwing; one
// that expects a failure passes only by throwing.
struct CaseDescriptor {
  std::string_view name;
  SourceSpan source;
  bool ignored = false;
  std::string_view ignore_reason;  // empty when there is none
  bool expects_failure = false;
  CaseKind kind = CaseKind::unit;
  void (*function)() = nullptr;
  const CaseGroup* group = nullptr;  // set by run_main for a program that groups its cases
};

// Cases named together by what they test: `--group NAME` runs them, and
// `--list-groups` prints each group's name and what it covers.
struct CaseGroup {
  std::string_view name;
  std::string_view covers;
  std::span<const CaseDescriptor> cases;
};

}  // namespace runner

// Defines a case function `name` and a constant descriptor `name##_case` for
// it. The column span assumes the macro starts its line, as the cases do.
// clang-format off
#define RUNNER_DEFINE_CASE_(macro_open, case_kind, name)                                      \
  static void name();                                                                        \
  constexpr ::runner::CaseDescriptor name##_case{                                            \
      #name,                                                                                 \
      {__FILE__, __LINE__, sizeof(macro_open), sizeof(macro_open) + sizeof(#name) - 1},      \
      false,                                                                                 \
      {},                                                                                    \
      false,                                                                                 \
      case_kind,                                                                             \
      &name};                                                                                \
  static void name()
// clang-format on

// Registers the case function `function` once more, as the ignored case
// `name` (run by --ignored or --include-ignored, skipped otherwise with
// `reason`); the function tells the two apart by the context's case_name().
// clang-format off
#define IGNORED_INTEGRATION_VARIANT(name, function, reason)                                   \
  constexpr ::runner::CaseDescriptor name##_case{                                            \
      #name,                                                                                 \
      {__FILE__, __LINE__, sizeof("IGNORED_INTEGRATION_VARIANT("),                           \
       sizeof("IGNORED_INTEGRATION_VARIANT(") + sizeof(#name) - 1},                          \
      true,                                                                                  \
      reason,                                                                                \
      false,                                                                                 \
      ::runner::CaseKind::integration,                                                       \
      &function}
// clang-format on

#define INTEGRATION_CASE(name) \
  RUNNER_DEFINE_CASE_("INTEGRATION_CASE(", ::runner::CaseKind::integration, name)
#define UNIT_CASE(name) RUNNER_DEFINE_CASE_("UNIT_CASE(", ::runner::CaseKind::unit, name)
