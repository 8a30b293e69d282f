// Handles to files on Windows, and what kez asks of the file behind one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "file_io.hpp"

namespace kez {

// Every sharing mode: kez never locks others out of its files.
constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Owns a file handle until it is closed or handed to a C runtime descriptor.
class Handle {
 public:
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : m_handle(other.release()) {}
  ~Handle() {
    if (valid()) CloseHandle(m_handle);
  }
  HANDLE get() const { return m_handle; }
  bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
  HANDLE release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }

 private:
  HANDLE m_handle;  // INVALID_HANDLE_VALUE once closed or released
};

// Whether the open `handle` is a plain file on disk: no directory, no reparse point (opened
// as itself), no device, pipe or console.
bool is_regular_file(HANDLE handle);

// Why the open `handle` is not a regular file, worded as on POSIX ("a directory, not a
// regular file").
std::string describe_kind(HANDLE handle);

// What lies at `path` itself, opened without following it (a reparse point is opened as
// itself); an invalid handle when nothing lies there or it cannot be opened.
Handle open_entry_itself(const std::string& path);

// Whether the two open handles are the same file.
bool same_file(HANDLE a, HANDLE b);

// Whether `error` says that nothing lies at a path (or a directory on it is missing).
bool is_missing(DWORD error);

// `time` in nanoseconds since the Unix epoch.
std::int64_t unix_time_ns(const FILETIME& time);

// A C runtime descriptor that owns the handle from now on (`handle` is left empty). Throws
// RuntimeFailure naming `path` when no descriptor is left.
UniqueFd to_descriptor(Handle& handle, int flags, const std::string& path);

}  // namespace kez
