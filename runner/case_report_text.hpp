// The parts of a case's report that the console and the JUnit file share.
#pragma once

#include <string>

#include "runner/execution.hpp"
#include "runner/source_location.hpp"

namespace runner {

// The name a result is reported under: the case's name, and "name (round 3)"
// for a run of a repeated selection.
std::string reported_name(const CaseResult& result);

// "at tests/hook_chain.cpp:842"; "at an unknown place" when the location is
// empty.
std::string location_line(const SourceLocation& location);

// What a case's report shows beyond its status and failure: each transcript
// entry in order, then each kept directory with its files
// (describe_kept_directory), one blank line between any two. Every part ends
// with a line feed; empty when there is nothing to show.
std::string case_output_text(const CaseResult& result);

}  // namespace runner
