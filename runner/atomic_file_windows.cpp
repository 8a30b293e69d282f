/*
 * Writes a file by way of a temporary sibling: replace_file creates a fresh file beside the
 * target, writes and flushes the contents, closes it and then moves it over the target's name. The
 * target is not touched before that move, so an earlier failure leaves its old contents in place.
 * Failures surface as std::runtime_error naming the operation, the path and the system's
 * description.
 */
#include <windows.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "runner/atomic_file.hpp"
#include "runner/windows_text.hpp"

namespace runner {
namespace {

// `utf8` as UTF-16, for a path.
std::wstring wide(const std::string& utf8) {
  try {
    return wide_from_utf8(utf8);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("path '" + utf8 + "' is not valid UTF-8");
  }
}

// The error code comes in as an argument so that it is read before the strings here are built,
// since allocating may change the thread's last error.
[[noreturn]] void fail(std::string_view operation, const std::string& path, DWORD error) {
  throw std::runtime_error(std::string(operation) + " '" + path +
                           "': " + system_description(error));
}

// A file handle that is closed when the owner goes away.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : m_handle(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  HANDLE get() const { return m_handle; }
  // Closes now, reporting the error that a deferred close would lose.
  bool close() { return CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE m_handle;  // INVALID_HANDLE_VALUE once closed
};

// A temporary file that is deleted unless it was committed by a move.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::wstring path) : m_path(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!m_committed) DeleteFileW(m_path.c_str());
  }
  void committed() { m_committed = true; }

 private:
  std::wstring m_path;
  bool m_committed = false;
};

// The name extends the target's own path, which keeps both files in one directory: the move below
// does not allow copying, so it would fail across volumes. For "a.json" in process 4120, a draw of
// 7000042 gives "a.json.tmp.4120.42".
std::string temporary_name(const std::string& path) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return path + ".tmp." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(generator() % 1000000);
}

}  // namespace

void replace_file(const std::string& path, std::string_view contents) {
  constexpr int k_attempts = 100;
  std::string temporary_path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  // CREATE_NEW tests for the name and creates the file in one step, so an existing file is never
  // opened. Only a taken name leads to another draw; other errors end the loop by throwing.
  for (int attempt = 0; attempt < k_attempts && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temporary_path = temporary_name(path);
    // Not inheritable (no security attributes): a child started meanwhile never holds it.
    handle = CreateFileW(wide(temporary_path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      fail("create", temporary_path, GetLastError());
    }
  }
  if (handle == INVALID_HANDLE_VALUE) fail("create", temporary_path, ERROR_FILE_EXISTS);
  FileHandle file(handle);
  TemporaryFile temporary(wide(temporary_path));

  while (!contents.empty()) {
    // WriteFile takes a 32-bit count, so larger contents go out in pieces of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), contents.data(), chunk, &written, nullptr)) {
      fail("write", temporary_path, GetLastError());
    }
    // Advances by what was written, not by the chunk asked for, so a short write resumes where it
    // stopped.
    contents.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.get())) fail("sync", temporary_path, GetLastError());
  // The handle was opened without sharing, so the move would fail while it is still open.
  if (!file.close()) fail("close", temporary_path, GetLastError());
  if (!MoveFileExW(wide(temporary_path).c_str(), wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    throw std::runtime_error("rename '" + temporary_path + "' to '" + path +
                             "': " + system_description(error));
  }
  temporary.committed();
}

}  // namespace runner
