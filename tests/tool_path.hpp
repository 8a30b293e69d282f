// The tool a build of the hook-chain suite drives. The cases are compiled
// once; each build of the suite links them with a generated definition of
// this path (see tests/CMakeLists.txt).
#pragma once

namespace hook_chain {

// The tool's absolute path, as the suite's own programs see it.
extern const char* const k_tool_path;

}  // namespace hook_chain
