# The libraries of the build, each under the target name that find_package gives it on Linux,
# so that the rest of the project links the same names on every system.
#
# On Linux, and on macOS itself, all come from the system's packages through find_package.
# The Windows build and every cross build take SQLite from the amalgamation that
# scripts/setup.sh fetched and checked. A cross build (for Windows with MinGW-w64, for macOS
# with Zig) takes the others from Debian, which ships them only as headers or sources:
# nlohmann::json and CLI11 from Debian's headers, staged on their own so that the cross
# compiler never searches /usr/include (whose glibc headers would shadow the target's),
# GoogleTest from Debian's sources, pugixml from the sources of Debian's package that
# scripts/setup.sh fetched and checked as it did the amalgamation. Built on Windows itself, the
# others come from the toolchain's own packages (MSYS2, vcpkg) through find_package.

if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  find_package(SQLite3 REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(CLI11 REQUIRED)
  find_package(GTest REQUIRED)
  find_package(pugixml REQUIRED)
  set(KEZ_SQLITE_AMALGAMATION OFF)
  return()
endif()

set(KEZ_SQLITE_AMALGAMATION_DIR "${PROJECT_SOURCE_DIR}/third_party/sqlite" CACHE PATH
    "Directory holding sqlite3.c and sqlite3.h for the Windows and cross builds")
if(NOT EXISTS "${KEZ_SQLITE_AMALGAMATION_DIR}/sqlite3.c"
   OR NOT EXISTS "${KEZ_SQLITE_AMALGAMATION_DIR}/sqlite3.h")
  message(FATAL_ERROR
    "no SQLite amalgamation in '${KEZ_SQLITE_AMALGAMATION_DIR}': run ./scripts/setup.sh windows (or macos)")
endif()
enable_language(C)
add_library(sqlite3_amalgamation STATIC "${KEZ_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
target_include_directories(sqlite3_amalgamation SYSTEM PUBLIC "${KEZ_SQLITE_AMALGAMATION_DIR}")
# Serialized threading (the suite's cases open databases from several threads; Debian's
# library is built the same way); no loadable extensions.
target_compile_definitions(sqlite3_amalgamation PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_OMIT_LOAD_EXTENSION=1
  SQLITE_DEFAULT_FOREIGN_KEYS=0)
# The amalgamation is third-party code: its own warnings are not ours to fix.
# -O2, as SQLite's own builds use: -O3 (the Release default) triples its compile time
# for nothing kez can measure. A build whose programs never run sets KEZ_SQLITE_OPTIMISATION
# empty.
set(KEZ_SQLITE_OPTIMISATION "-O2" CACHE STRING "How a Release build optimises SQLite")
target_compile_options(sqlite3_amalgamation PRIVATE -w $<$<CONFIG:Release>:${KEZ_SQLITE_OPTIMISATION}>)
add_library(SQLite::SQLite3 ALIAS sqlite3_amalgamation)
# A static library of this build, which every target that uses SQLite links, kez included.
set(KEZ_SQLITE_AMALGAMATION ON)

if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(CLI11 REQUIRED)
  find_package(GTest REQUIRED)
  find_package(pugixml REQUIRED)
  return()
endif()

set(KEZ_PUGIXML_SOURCE_DIR "${PROJECT_SOURCE_DIR}/third_party/pugixml" CACHE PATH
    "Directory holding pugixml.cpp, pugixml.hpp and pugiconfig.hpp for the cross builds")
foreach(file IN ITEMS pugixml.cpp pugixml.hpp pugiconfig.hpp)
  if(NOT EXISTS "${KEZ_PUGIXML_SOURCE_DIR}/${file}")
    message(FATAL_ERROR
      "no ${file} in '${KEZ_PUGIXML_SOURCE_DIR}': run ./scripts/setup.sh windows (or macos)")
  endif()
endforeach()
# pugixml's default configuration, as Debian's library has it; the target name is the one
# find_package gives on Linux. Third-party code: its warnings are not ours to fix.
add_library(pugixml STATIC "${KEZ_PUGIXML_SOURCE_DIR}/pugixml.cpp")
target_include_directories(pugixml SYSTEM PUBLIC "${KEZ_PUGIXML_SOURCE_DIR}")
target_compile_options(pugixml PRIVATE -w)
add_library(pugixml::pugixml ALIAS pugixml)

# Header-only libraries: a directory of links to just their folders.
set(kez_staged_include "${PROJECT_BINARY_DIR}/staged-include")
file(MAKE_DIRECTORY "${kez_staged_include}")
foreach(folder IN ITEMS nlohmann CLI)
  if(NOT IS_DIRECTORY "/usr/include/${folder}")
    message(FATAL_ERROR "no /usr/include/${folder}: run ./scripts/setup.sh")
  endif()
  file(CREATE_LINK "/usr/include/${folder}" "${kez_staged_include}/${folder}" SYMBOLIC)
endforeach()
add_library(kez_nlohmann_json INTERFACE)
target_include_directories(kez_nlohmann_json SYSTEM INTERFACE "${kez_staged_include}")
add_library(nlohmann_json::nlohmann_json ALIAS kez_nlohmann_json)
add_library(kez_cli11 INTERFACE)
target_include_directories(kez_cli11 SYSTEM INTERFACE "${kez_staged_include}")
add_library(CLI11::CLI11 ALIAS kez_cli11)

set(KEZ_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
# GoogleTest defines GTest::gtest and GTest::gtest_main itself.
add_subdirectory("${KEZ_GOOGLETEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
