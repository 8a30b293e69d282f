# Tests of a cross build run under Wine, in a prefix inside the build directory, all sharing
# one persistent wineserver: the test `wine_session_start` starts it (and boots the prefix,
# which takes a while the first time), `wine_session_stop` ends it. Every Windows test
# requires the fixture `wine_session`, so ctest orders them around it.

find_program(KEZ_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KEZ_WINE NAMES wine64 wine)
find_program(KEZ_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KEZ_WINESERVER NAMES wineserver)
if(NOT KEZ_WINE OR NOT KEZ_WINESERVER)
  message(FATAL_ERROR "Wine not found (wine64, wineserver): run ./scripts/setup.sh windows")
endif()

set(KEZ_WINE_PREFIX "${PROJECT_BINARY_DIR}/wine-prefix")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine_run.sh.in" "${PROJECT_BINARY_DIR}/wine/run"
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine_session.sh.in" "${PROJECT_BINARY_DIR}/wine/session"
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_BINARY_DIR}/wine/run")

add_test(NAME wine_session_start COMMAND "${PROJECT_BINARY_DIR}/wine/session" start)
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session TIMEOUT 600)
add_test(NAME wine_session_stop COMMAND "${PROJECT_BINARY_DIR}/wine/session" stop)
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session TIMEOUT 60)
set_property(GLOBAL PROPERTY KEZ_TEST_SESSION_FIXTURE wine_session)
