// What the system that the suite runs on can lay out in a home, chosen by
// the build: one definition per system (system_files_posix.cpp,
// system_files_windows.cpp).
#pragma once

#include <string>

namespace scenario {

// Whether the system makes symbolic links and FIFOs (Wine, which the
// Windows build runs under, makes neither).
bool system_makes_links_and_fifos();

// Whether the system can start a run whose files may not grow past a size
// (RLIMIT_FSIZE), as on a full disk.
bool system_limits_file_size();

// Whether the system can give a run's stdout a pipe of the least size, one
// page (Linux's F_SETPIPE_SZ), which a hook's output outgrows.
bool system_sizes_pipes();

// Whether the system can give a run a directory for its stdin, which every
// read fails on (Windows gives no directory as a file).
bool system_opens_directories_as_stdin();

// Whether the system can start a run that finds a file under its own pid,
// left before its start (a forked child leaves it before its exec).
bool system_leaves_files_under_a_pid();

// The program that can start a run with some of its system calls refused
// on purpose (strace, where the system lets a process trace its children),
// as a system refuses them that will not remove a file or whose disk fails
// a write; empty where there is none.
const std::string& system_call_refuser();

// Whether the suite can start a run as another, ordinary user: it runs as
// root (POSIX).
bool system_runs_tools_as_another_user();

// Whether the system can start a run with no home at all (HOME and
// USERPROFILE empty): Wine fills in a profile of its own.
bool system_starts_runs_without_a_home();

// Whether the system can start a run that may hold fewer descriptors open
// than the suite (RLIMIT_NOFILE).
bool system_limits_open_files();

// Whether the system keeps a file's modification time to the nanosecond
// and lets a program set it so (MinGW's libstdc++ sets whole seconds).
bool system_keeps_nanosecond_file_times();

}  // namespace scenario
