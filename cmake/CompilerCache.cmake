# Compiles through ccache where it is installed (scripts/setup.sh installs it), so that a
# build of sources the machine has compiled before, in any clone, takes the objects from the
# cache: a fresh clone's CI run reuses what the work tree built. The cache is ccache's own, in
# the user's cache folder (~/.cache/ccache); `ccache -s` shows its hits.
#
# For a clone in another folder to hit, no absolute path of the clone may reach the hash:
#   - base_dir is the source tree, so ccache rewrites the paths under it (sources, -I) as
#     relative to the build directory before it hashes and compiles;
#   - the source file then reaches the compiler as, say, ../tests/hook_chain.cpp, so a second
#     macro prefix map cuts that relative root off __FILE__ too (reports name
#     "tests/hook_chain.cpp" either way);
#   - the prefix maps themselves hold the clone's absolute paths, and always map this clone's
#     own root away, so they are left out of the hash;
#   - debug information records the build directory as ".", so that a build with -g hashes no
#     working directory either.
#   - a path that a test compiles in (a tool it runs) is a symbol of a generated source, not a
#     literal in the objects that use it (kez_target_paths, cmake/TargetPaths.cmake).
# A unity batch names its sources by their absolute paths, so in another clone its lookup by
# the source's text misses and the one by its preprocessed text hits: a second or so each.
#
# KEZ_COMPILER_CACHE=OFF compiles without it; a compiler launcher given on the command line
# (CMAKE_CXX_COMPILER_LAUNCHER) is left as it is.

option(KEZ_COMPILER_CACHE "Compile through ccache when it is installed" ON)

if(NOT KEZ_COMPILER_CACHE OR MSVC OR CMAKE_CXX_COMPILER_LAUNCHER OR NOT CMAKE_HOST_UNIX)
  return()
endif()
find_program(KEZ_CCACHE ccache)
if(NOT KEZ_CCACHE)
  message(STATUS "Compiler cache: none (ccache not installed)")
  return()
endif()

file(RELATIVE_PATH kez_source_from_build "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "/$" "" kez_source_from_build "${kez_source_from_build}")
if(kez_source_from_build)
  add_compile_options("-fmacro-prefix-map=${kez_source_from_build}/=")
endif()
add_compile_options("-fdebug-prefix-map=${PROJECT_BINARY_DIR}=.")

set(kez_ccache_settings
    "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
    "CCACHE_IGNOREOPTIONS=-fmacro-prefix-map=* -fdebug-prefix-map=*")
# A toolchain whose compiler is a script of this tree (Zig's wrapper) names the compiler
# itself, as the script's time stamp differs in every clone, and its kind.
if(KEZ_CCACHE_COMPILER_CHECK)
  list(APPEND kez_ccache_settings "CCACHE_COMPILERCHECK=${KEZ_CCACHE_COMPILER_CHECK}")
endif()
if(KEZ_CCACHE_COMPILER_TYPE)
  list(APPEND kez_ccache_settings "CCACHE_COMPILERTYPE=${KEZ_CCACHE_COMPILER_TYPE}")
endif()
# Precompiled headers (cmake/PrecompiledHeaders.cmake) are cached only with these: ccache
# cannot see the macros or time stamps that a precompiled header holds.
if(KEZ_PRECOMPILE_HEADERS)
  list(APPEND kez_ccache_settings
       "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime")
endif()

set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;${kez_ccache_settings};${KEZ_CCACHE}")
set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_C_COMPILER_LAUNCHER}")
message(STATUS "Compiler cache: ${KEZ_CCACHE}")
