# Precompiled headers for the developer's loop (the `dev` preset): the standard headers and
# the heavy libraries (nlohmann::json, CLI11) that the suite, kez and the runner include are
# parsed once per target, so that an edit recompiles only its own file. Off by default: a
# build from nothing compiles each header set once per target, which costs more than it saves
# where every file is compiled once (CI's builds, which batch sources into unity files instead).
#
# The headers are included ahead of every source of the target, so a source that forgets an
# include of its own still compiles here; the builds without precompiled headers catch it.

option(KEZ_PRECOMPILE_HEADERS
       "Precompile the standard and library headers of the suite, kez and the runner" OFF)

set(kez_pch_standard
    <algorithm> <atomic> <chrono> <cstddef> <cstdint> <cstdlib> <cstring> <exception>
    <filesystem> <functional> <map> <memory> <mutex> <optional> <sstream> <stdexcept> <string>
    <string_view> <system_error> <thread> <utility> <vector>)

# kez_precompile_headers(<target> <header>...)
#
# The standard headers above and <header>... precompiled for <target>, when
# KEZ_PRECOMPILE_HEADERS is on and the target exists in this build.
function(kez_precompile_headers target)
  if(KEZ_PRECOMPILE_HEADERS AND TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${kez_pch_standard} ${ARGN})
    # What ccache needs to cache a compilation that uses one: GCC's preprocessor must name
    # the header it loads, and Clang's header must not carry the time it was written.
    target_compile_options(${target} PRIVATE
      $<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>
      "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
endfunction()

# nlohmann::json with the uses of it that the suite and kez make, instantiated once.
set(kez_pch_json "${CMAKE_CURRENT_LIST_DIR}/precompiled/nlohmann_json.hpp")

# Called once every directory has defined its targets.
function(kez_precompile_project_headers)
  kez_precompile_headers(hook_chain_cases ${kez_pch_json} <random> <condition_variable>)
  kez_precompile_headers(kez_core ${kez_pch_json})
  kez_precompile_headers(kez_command_line <CLI/CLI.hpp>)
  kez_precompile_headers(runner <CLI/CLI.hpp>)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kez_precompile_project_headers)
