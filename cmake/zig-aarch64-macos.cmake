# Cross build for macOS on Apple silicon (aarch64) with Zig, which carries macOS's libc headers
# and its system libraries' stubs, builds libc++ for the target itself and links Mach-O: no
# Apple SDK is needed. Used only when building on Linux for macOS; a build on a Mac uses the
# same presets with Apple's compiler and no toolchain file. The programs are built and linked
# here but cannot run: a cross build registers no tests.
if(CMAKE_HOST_APPLE)
  # On macOS itself the preset builds natively, with the compiler found on the path.
  return()
endif()

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)

# Each tool is a link to one wrapper script that runs `zig <tool>` (see the script); Zig
# itself is unpacked to third_party/zig/ by `scripts/setup.sh macos`.
set(kez_zig_tools "${CMAKE_CURRENT_LIST_DIR}/zig-aarch64-macos")
if(NOT EXISTS "${CMAKE_CURRENT_LIST_DIR}/../third_party/zig/zig")
  message(FATAL_ERROR "no Zig in third_party/zig: run ./scripts/setup.sh macos")
endif()
# For the compiler cache (cmake/CompilerCache.cmake): the compiler is the wrapper, whose time
# stamp differs in every clone, so it is named by the pinned Zig package and the wrapper's
# text instead; and it is Clang.
file(READ "${CMAKE_CURRENT_LIST_DIR}/../third_party/zig.sha256" kez_zig_package)
string(REGEX MATCH "^[0-9a-f]+" kez_zig_package "${kez_zig_package}")
file(SHA256 "${kez_zig_tools}/zig-tool" kez_zig_wrapper)
set(KEZ_CCACHE_COMPILER_CHECK "string:zig-${kez_zig_package}-wrapper-${kez_zig_wrapper}")
set(KEZ_CCACHE_COMPILER_TYPE clang)
set(CMAKE_C_COMPILER "${kez_zig_tools}/cc")
set(CMAKE_CXX_COMPILER "${kez_zig_tools}/c++")
set(CMAKE_AR "${kez_zig_tools}/ar" CACHE FILEPATH "The archiver of the macOS cross build")
set(CMAKE_RANLIB "${kez_zig_tools}/ranlib" CACHE FILEPATH "The ranlib of the macOS cross build")
# Required by CMake for macOS, used only to install shared libraries: one that says so.
set(CMAKE_INSTALL_NAME_TOOL "${kez_zig_tools}/install_name_tool" CACHE FILEPATH
    "Not part of the macOS cross build")

# Nothing of this build runs: it proves that every source compiles and every program links for
# macOS. So it compiles unoptimised, in half the time (a third for SQLite), whatever the build
# type says; NDEBUG stays as the build type sets it, so that the same code is compiled.
set(CMAKE_C_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Unoptimised: the macOS cross build only links")
set(CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Unoptimised: the macOS cross build only links")
set(KEZ_SQLITE_OPTIMISATION "" CACHE STRING "Unoptimised: the macOS cross build only links")

# The configure-time probes compile without linking: Zig builds libc++ anew for each
# optimisation level, and an unoptimised one only for the probes would cost a minute.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Zig brings its own sysroot: headers and libraries are never looked for on the build
# machine, whose glibc headers would shadow macOS's; programs come from the host.
set(CMAKE_FIND_ROOT_PATH "${CMAKE_CURRENT_LIST_DIR}/../third_party/zig/lib")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
