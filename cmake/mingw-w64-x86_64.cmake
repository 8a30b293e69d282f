# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, so that
# std::thread and std::mutex work). Used only when building on Linux for Windows; a native
# Windows build uses the same presets with its own compiler and no toolchain file.
if(CMAKE_HOST_WIN32)
  # On Windows itself the preset builds natively, with the compiler found on the path.
  return()
endif()

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kez_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kez_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kez_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${kez_mingw_triple}-windres)

# Look for libraries and headers in the MinGW sysroot only, never in the build machine's
# /usr/include, whose glibc headers would shadow MinGW's; programs come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${kez_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run the Windows executables under Wine, through a wrapper that the project generates
# in the build directory (it knows the build's Wine prefix). Wine sees the build machine's
# root directory as drive Z:, so a path the build writes into a Windows program becomes
# Z:\<path with backslashes>.
set(KEZ_RUN_UNDER_WINE ON CACHE BOOL "Run the Windows test executables under Wine")
set(KEZ_HOST_ROOT_DRIVE "Z:" CACHE STRING
    "The drive under which the Windows programs of a cross build see the build machine's /")
