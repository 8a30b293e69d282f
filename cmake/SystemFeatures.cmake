# What the target system offers beyond POSIX, found out at configure time. Each answer is a
# variable KEZ_HAVE_<NAME> of this project (ON or OFF), with which the build picks one source
# file per concern, and a compile definition KEZ_HAVE_<NAME> (1 or 0) of every target, for
# the few switches that code makes itself (the one-file suite):
#
#   KEZ_HAVE_PIPE2          pipe2(2): a pipe made close-on-exec in one call (Linux)
#   KEZ_HAVE_SIGTIMEDWAIT   sigtimedwait(2): a pending signal taken without waiting (Linux)
#   KEZ_HAVE_CLOSE_RANGE    close_range(2): every descriptor of a range closed in one call
#                           (glibc 2.34; a kernel before 5.9 refuses it, so its user keeps a
#                           way without)
#   KEZ_HAVE_PIDFD          pidfd_open and pidfd_send_signal: a process known by a descriptor
#                           that cannot come to name another one (Linux 5.3; an older kernel
#                           refuses the calls, so their users keep a way without)
#   KEZ_HAVE_SIGABBREV_NP   sigabbrev_np(3): a signal's abbreviated name (glibc 2.32)
#   KEZ_HAVE_ST_MTIM        struct stat's st_mtim (POSIX.1-2008; macOS has st_mtimespec)
#   KEZ_HAVE_PROC_FS        Linux's /proc: the descriptors and names of other processes
#   KEZ_HAVE_PROC_PIDINFO   macOS's libproc (proc_pidinfo, proc_pidfdinfo): the same there
#   KEZ_HAVE_POSIX_SPAWN_CLOEXEC_DEFAULT
#                           posix_spawn's flag that lets a child inherit only the
#                           descriptors its file actions name (macOS)
#
# With KEZ_PORTABLE_POSIX on, the first five are off whatever the system offers, so that a
# Linux build runs the plain POSIX forms that macOS gets. The others stay as found: there is
# no other form of them that a Linux build could run. On Windows every one is off.

option(KEZ_PORTABLE_POSIX
       "Use the plain POSIX forms (pipe, sigwait, polling for a child's exit, no sigabbrev_np) even where the system offers more"
       OFF)

set(kez_system_features
    PIPE2 SIGTIMEDWAIT CLOSE_RANGE PIDFD SIGABBREV_NP ST_MTIM PROC_FS PROC_PIDINFO
    POSIX_SPAWN_CLOEXEC_DEFAULT)
set(kez_portable_forms PIPE2 SIGTIMEDWAIT CLOSE_RANGE PIDFD SIGABBREV_NP)

if(WIN32)
  foreach(feature IN LISTS kez_system_features)
    set(KEZ_HAVE_${feature} OFF)
  endforeach()
else()
  include(CheckCXXSymbolExists)
  include(CheckStructHasMember)
  check_cxx_symbol_exists(pipe2 "unistd.h;fcntl.h" KEZ_SYSTEM_HAS_PIPE2)
  check_cxx_symbol_exists(sigtimedwait "signal.h" KEZ_SYSTEM_HAS_SIGTIMEDWAIT)
  check_cxx_symbol_exists(close_range "unistd.h" KEZ_SYSTEM_HAS_CLOSE_RANGE)
  check_cxx_symbol_exists(SYS_pidfd_open "sys/syscall.h" KEZ_SYSTEM_HAS_PIDFD_OPEN)
  check_cxx_symbol_exists(SYS_pidfd_send_signal "sys/syscall.h" KEZ_SYSTEM_HAS_PIDFD_SEND_SIGNAL)
  check_cxx_symbol_exists(sigabbrev_np "string.h" KEZ_SYSTEM_HAS_SIGABBREV_NP)
  check_struct_has_member("struct stat" st_mtim "sys/stat.h" KEZ_SYSTEM_HAS_ST_MTIM
                          LANGUAGE CXX)
  check_cxx_symbol_exists(proc_pidfdinfo "libproc.h" KEZ_SYSTEM_HAS_PROC_PIDINFO)
  check_cxx_symbol_exists(POSIX_SPAWN_CLOEXEC_DEFAULT "spawn.h"
                          KEZ_SYSTEM_HAS_POSIX_SPAWN_CLOEXEC_DEFAULT)
  if(KEZ_SYSTEM_HAS_PIDFD_OPEN AND KEZ_SYSTEM_HAS_PIDFD_SEND_SIGNAL)
    set(KEZ_SYSTEM_HAS_PIDFD ON)
  endif()
  # A file system, not a library: it is there when the target is Linux.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(KEZ_SYSTEM_HAS_PROC_FS ON)
  endif()
  foreach(feature IN LISTS kez_system_features)
    if(KEZ_SYSTEM_HAS_${feature} AND NOT (KEZ_PORTABLE_POSIX AND feature IN_LIST kez_portable_forms))
      set(KEZ_HAVE_${feature} ON)
    else()
      set(KEZ_HAVE_${feature} OFF)
    endif()
  endforeach()
endif()

set(kez_feature_summary "")
foreach(feature IN LISTS kez_system_features)
  if(KEZ_HAVE_${feature})
    add_compile_definitions(KEZ_HAVE_${feature}=1)
    string(APPEND kez_feature_summary " ${feature}")
  else()
    add_compile_definitions(KEZ_HAVE_${feature}=0)
  endif()
endforeach()
if(NOT WIN32)
  message(STATUS "System features used:${kez_feature_summary}")
endif()
