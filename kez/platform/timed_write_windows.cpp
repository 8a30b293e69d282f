#include <io.h>
#include <windows.h>

#include <memory>
#include <string>

#include "errors.hpp"
#include "platform/timed_write.hpp"
#include "platform/windows_handle.hpp"
#include "platform/windows_text.hpp"

namespace kez {

namespace {

// One write, owned jointly by the caller and the thread that performs it, so that a thread
// still blocked when the caller gives up keeps its bytes alive.
struct PendingWrite {
  HANDLE target = INVALID_HANDLE_VALUE;  // not owned: the descriptor's handle
  std::string data;
  DWORD error = ERROR_SUCCESS;  // set by the writer before it ends
};

DWORD WINAPI write_all(void* parameter) {
  std::unique_ptr<std::shared_ptr<PendingWrite>> owner(
      static_cast<std::shared_ptr<PendingWrite>*>(parameter));
  PendingWrite& write = **owner;
  std::string_view left = write.data;
  while (!left.empty()) {
    DWORD put = 0;
    if (!WriteFile(write.target, left.data(), static_cast<DWORD>(left.size()), &put, nullptr)) {
      write.error = GetLastError();
      return 1;
    }
    left.remove_prefix(put);
  }
  return 0;
}

}  // namespace

// Windows has no readiness wait for a blocking pipe, so a helper thread writes while this one
// waits; a write still blocked at the limit is cancelled.
void write_within(int fd, std::string_view data, std::chrono::milliseconds limit,
                  std::string_view what) {
  if (data.empty()) return;
  auto pending = std::make_shared<PendingWrite>();
  pending->target = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (pending->target == INVALID_HANDLE_VALUE) {
    throw RuntimeFailure(describe("write", what, "not an open descriptor"));
  }
  pending->data.assign(data);
  auto parameter = std::make_unique<std::shared_ptr<PendingWrite>>(pending);
  Handle thread(CreateThread(nullptr, 0, write_all, parameter.get(), 0, nullptr));
  if (!thread.valid()) throw_windows_error("write", what, GetLastError());
  parameter.release();  // the thread owns it now
  const DWORD waited = WaitForSingleObject(thread.get(), static_cast<DWORD>(limit.count()));
  if (waited == WAIT_TIMEOUT) {
    CancelSynchronousIo(thread.get());
    WaitForSingleObject(thread.get(), 100);
    throw RuntimeFailure(describe(
        "write", what,
        "the reader took more than " + std::to_string(limit.count()) + " ms to take the output"));
  }
  if (waited != WAIT_OBJECT_0) throw_windows_error("write", what, GetLastError());
  if (pending->error != ERROR_SUCCESS) {
    // A reader that is gone: the same words as POSIX's EPIPE.
    if (pending->error == ERROR_NO_DATA || pending->error == ERROR_BROKEN_PIPE) {
      throw RuntimeFailure(describe("write", what, "Broken pipe"));
    }
    throw_windows_error("write", what, pending->error);
  }
}

}  // namespace kez
