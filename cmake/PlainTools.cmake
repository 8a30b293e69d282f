# The tools that the tests running the whole suite many times drive, built without the
# sanitizer in a sanitizer build.
#
# Those tests (the fault table, unread stdin, the race and scenario fault tables, the parallel
# and load runs) exercise the suite: its launcher, its checks and its runner, which a sanitizer
# build instruments. The tool they drive, fake_kez and the kez it hands sound calls to, only
# answers; under AddressSanitizer a run of it costs some fifteen times a plain one, and those
# tests start it thousands of times. So a sanitizer build also builds kez and fake_kez in a
# plain Release build of this source tree, and those tests drive that. kez itself still runs
# under the sanitizer in its unit tests, its reliability tests and the suite's own cases.
#
# That build lies beside the sanitizer's, `<build directory>-plain-tools` (build-asan-plain-tools
# for build-asan), as deep below the source tree as the Release build `build/`, and has the
# Release build's options, the plain Linux forms included: ccache rewrites the paths under the
# source tree relative to the build's folder, so its compilations are the Release build's, and a
# CI run that built `build/` first serves them all from the cache. Removing a sanitizer build
# directory leaves it; `rm -rf build-*` takes both.
#
# Sets, in the including scope:
#   KEZ_SUITE_TOOLS_TARGET  the target that builds them (empty where the build's own are used)
#   KEZ_SUITE_KEZ           the kez the many-run tests drive
#   KEZ_SUITE_FAKE_KEZ      the fake_kez they drive
# -DKEZ_PLAIN_TOOLS=OFF makes a sanitizer build drive its own, instrumented tools.

option(KEZ_PLAIN_TOOLS "In a sanitizer build, drive a plain build of kez and fake_kez from the tests that run the suite many times" ON)

set(KEZ_SUITE_TOOLS_TARGET "")
set(KEZ_SUITE_KEZ "$<TARGET_FILE:kez>")
set(KEZ_SUITE_FAKE_KEZ "$<TARGET_FILE:fake_kez>")

if(KEZ_SANITIZE STREQUAL "" OR NOT KEZ_PLAIN_TOOLS OR CMAKE_CROSSCOMPILING OR NOT KEZ_HAVE_PROC_FS)
  return()
endif()

include(ExternalProject)
set(kez_plain_tools_batch "")
if(DEFINED CMAKE_UNITY_BUILD_BATCH_SIZE)
  set(kez_plain_tools_batch -DCMAKE_UNITY_BUILD_BATCH_SIZE=${CMAKE_UNITY_BUILD_BATCH_SIZE})
endif()
set(kez_plain_tools_dir "${PROJECT_BINARY_DIR}-plain-tools")
ExternalProject_Add(plain_tools
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${kez_plain_tools_dir}"
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_UNITY_BUILD=${CMAKE_UNITY_BUILD}
    ${kez_plain_tools_batch}
    -DKEZ_SANITIZE=
    -DKEZ_COMPILER_CACHE=${KEZ_COMPILER_CACHE}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target kez fake_kez
  INSTALL_COMMAND ""
  # Its sources are this tree's: ninja decides what a change rebuilds, as in any build.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS
    "${kez_plain_tools_dir}/kez/kez${CMAKE_EXECUTABLE_SUFFIX}"
    "${kez_plain_tools_dir}/tests/faults/fake_kez${CMAKE_EXECUTABLE_SUFFIX}")

set(KEZ_SUITE_TOOLS_TARGET plain_tools)
set(KEZ_SUITE_KEZ "${kez_plain_tools_dir}/kez/kez${CMAKE_EXECUTABLE_SUFFIX}")
set(KEZ_SUITE_FAKE_KEZ "${kez_plain_tools_dir}/tests/faults/fake_kez${CMAKE_EXECUTABLE_SUFFIX}")
