#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "runner/group_keeper.hpp"
#include "runner/group_keeper_system.hpp"
#include "runner/pipe_holders.hpp"
#include "runner/sigpipe_block.hpp"

namespace runner {
namespace {

// One order to the watchdog, written whole by one write(2): a pipe never mixes it with another
// thread's, as it is shorter than PIPE_BUF.
struct KeeperOrder {
  std::int32_t kind;  // one of the k_*_group kinds below
  std::int32_t group;
  std::uint64_t pipe;  // the expected child's pipe (pipe_holders::identify()); 0: none
};
static_assert(sizeof(KeeperOrder) <= PIPE_BUF);

constexpr std::int32_t k_keep_group = 1;      // keep `group`, and stop expecting `pipe`'s child
constexpr std::int32_t k_forget_group = 2;    // forget `group`
constexpr std::int32_t k_expect_group = 3;    // expect a child that will hold `pipe`
constexpr std::int32_t k_withdraw_group = 4;  // stop expecting `pipe`'s child

// What the watchdog reports once it has set itself up: the step that failed and its errno,
// or k_keeper_ready.
struct KeeperStart {
  std::int32_t failed_step;
  std::int32_t error;
};

constexpr std::int32_t k_keeper_ready = 0;
constexpr std::int32_t k_keeper_setpgid_failed = 1;

// The watchdog's groups and expected children's pipes, in no order. Only the forked watchdog
// touches them; fixed arrays, as it may not allocate.
pid_t g_kept_groups[k_max_kept_groups];
std::uint64_t g_expected_pipes[k_max_kept_groups];

// Removes one `value` from the first `count` of `values` (order is not kept); false when none
// is there.
template <typename T>
bool remove_one(T* values, std::size_t& count, T value) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    if (values[i] == value) {
      values[i] = values[--count];
      return true;
    }
  }
  return false;
}

// Reads exactly `size` bytes into `data`; false at end of file or on an error.
bool read_whole(int fd, void* data, std::size_t size) noexcept {
  char* const bytes = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The watchdog: sets itself up, reports on `report`, then keeps the groups that `orders`
// names until its end, and kills them.
[[noreturn]] void watch(int orders, int report, int descriptor_limit) noexcept {
  // Only async-signal-safe calls from here on: the program that forked this process may have
  // had other threads, and the locks they held (malloc's too) stay taken here.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // A signal meant for the program (Ctrl-C at its terminal, a SIGTERM to its group) must not
  // end the watchdog first and leave the groups behind.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &ignore, nullptr);
  KeeperStart start{k_keeper_ready, 0};
  // A group of its own, so that SIGKILL to the program's group (a runner that ends a test
  // with its whole group) does not take the watchdog along.
  if (::setpgid(0, 0) != 0) start = KeeperStart{k_keeper_setpgid_failed, errno};
  // A copy of a child's output pipe would keep its reader from ever seeing end of file.
  keeper_system::close_all_but(orders, report, descriptor_limit);
  ssize_t written = -1;
  do {
    written = ::write(report, &start, sizeof start);
  } while (written < 0 && errno == EINTR);
  ::close(report);
  if (written != static_cast<ssize_t>(sizeof start) || start.failed_step != k_keeper_ready) {
    ::_exit(1);
  }

  std::size_t kept = 0;
  std::size_t expected = 0;
  KeeperOrder order{};
  // Until the program's end: every copy of the write end is closed then, the ones that children
  // being started hold until their exec included. A failed read is taken as that end too: no
  // order can come any more.
  while (read_whole(orders, &order, sizeof order)) {
    if ((order.kind == k_keep_group || order.kind == k_withdraw_group) && order.pipe != 0) {
      remove_one(g_expected_pipes, expected, order.pipe);
    }
    if (order.kind == k_keep_group && kept < k_max_kept_groups) {
      g_kept_groups[kept++] = order.group;
    } else if (order.kind == k_forget_group) {
      remove_one(g_kept_groups, kept, static_cast<pid_t>(order.group));
    } else if (order.kind == k_expect_group && expected < k_max_kept_groups) {
      g_expected_pipes[expected++] = order.pipe;
    }
  }
  for (std::size_t i = 0; i < kept; ++i) ::kill(-g_kept_groups[i], SIGKILL);
  if (expected > 0) pipe_holders::kill_holders(g_expected_pipes, expected);
  ::_exit(0);
}

// Owns one descriptor of the keeper's pipes; closes it when destroyed. -1 when empty.
class KeeperDescriptor {
 public:
  KeeperDescriptor() = default;
  explicit KeeperDescriptor(int fd) : m_fd(fd) {}
  KeeperDescriptor(const KeeperDescriptor&) = delete;
  KeeperDescriptor& operator=(const KeeperDescriptor&) = delete;
  ~KeeperDescriptor() { reset(); }
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

struct KeeperPipe {
  KeeperDescriptor read;
  KeeperDescriptor write;
};

KeeperPipe make_keeper_pipe(const char* what) {
  int ends[2];
  if (const int error = keeper_system::make_pipe(ends)) {
    throw std::system_error(error, std::generic_category(),
                            std::string("start the group keeper: make its ") + what + " pipe");
  }
  return KeeperPipe{KeeperDescriptor(ends[0]), KeeperDescriptor(ends[1])};
}

// The program's one keeper. Never destroyed: the write end of its pipe stays open until the
// program's end, which is what the watchdog waits for.
class GroupKeeper {
 public:
  static GroupKeeper& instance() {
    static GroupKeeper* const keeper = new GroupKeeper;
    return *keeper;
  }

  pid_t pid() {
    const std::lock_guard lock(m_mutex);
    start();
    return m_pid;
  }

  // Keeps `group`; stops expecting the child that holds pipe `expected_pipe` (0: none) in the
  // same order, whether the group could be kept or not.
  void keep(pid_t group, std::uint64_t expected_pipe) {
    const std::string operation = "keep process group " + std::to_string(group);
    const std::lock_guard lock(m_mutex);
    if (group <= 0 || m_kept == k_max_kept_groups) {
      if (expected_pipe != 0) withdraw_locked(expected_pipe);
      if (group <= 0) throw std::invalid_argument(operation + ": not a process group's id");
      throw std::length_error(operation + ": the group keeper keeps " +
                              std::to_string(k_max_kept_groups) + " groups already");
    }
    start();
    if (expected_pipe != 0) --m_expected;
    send_or_throw(KeeperOrder{k_keep_group, group, expected_pipe}, operation);
    ++m_kept;
  }

  void forget(pid_t group) noexcept {
    const std::lock_guard lock(m_mutex);
    // A keeper that cannot be told any more is gone, and keeps nothing.
    send(KeeperOrder{k_forget_group, group, 0});
    --m_kept;
  }

  void expect(std::uint64_t pipe) {
    const std::string operation = "expect a child holding pipe " + std::to_string(pipe);
    const std::lock_guard lock(m_mutex);
    start();
    if (m_expected == k_max_kept_groups) {
      throw std::length_error(operation + ": the group keeper expects " +
                              std::to_string(k_max_kept_groups) + " children already");
    }
    send_or_throw(KeeperOrder{k_expect_group, 0, pipe}, operation);
    ++m_expected;
  }

  void withdraw(std::uint64_t pipe) noexcept {
    const std::lock_guard lock(m_mutex);
    withdraw_locked(pipe);
  }

 private:
  GroupKeeper() = default;

  // Forks the watchdog unless it runs already, and waits for its report. Throws, leaving no
  // watchdog behind, when it cannot.
  void start() {
    if (m_orders >= 0) return;
    KeeperPipe orders = make_keeper_pipe("orders'");
    KeeperPipe report = make_keeper_pipe("start report's");
    const int descriptor_limit = keeper_system::descriptor_limit();
    const pid_t pid = ::fork();
    if (pid < 0) {
      throw std::system_error(errno, std::generic_category(), "start the group keeper: fork");
    }
    if (pid == 0) watch(orders.read.get(), report.write.get(), descriptor_limit);

    // Only the watchdog may hold these ends: its report's end of file means it is gone.
    orders.read.reset();
    report.write.reset();
    KeeperStart start{};
    errno = 0;
    const bool reported = read_whole(report.read.get(), &start, sizeof start);
    const int read_error = reported || errno == EINTR ? 0 : errno;
    if (!reported || start.failed_step != k_keeper_ready) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      const std::string keeper = "start the group keeper (pid " + std::to_string(pid) + ")";
      if (reported) {
        throw std::system_error(start.error, std::generic_category(), keeper + ": setpgid");
      }
      if (read_error != 0) {
        throw std::system_error(read_error, std::generic_category(),
                                keeper + ": read its start report");
      }
      throw std::runtime_error(keeper + ": it ended before it was ready");
    }
    m_pid = pid;
    m_orders = orders.write.release();
  }

  // Writes `order` to the watchdog; returns 0 or the errno.
  int send(const KeeperOrder& order) noexcept {
    if (m_orders < 0) return EPIPE;
    const SigpipeBlock blocked;
    if (blocked.error() != 0) return blocked.error();
    for (;;) {
      const ssize_t written = ::write(m_orders, &order, sizeof order);
      if (written == static_cast<ssize_t>(sizeof order)) return 0;
      if (written >= 0) return EIO;  // a pipe writes an order this short whole or not at all
      if (errno == EINTR) continue;
      return errno;
    }
  }

  // Writes `order` to the watchdog; throws std::system_error naming `operation` when it cannot.
  void send_or_throw(const KeeperOrder& order, const std::string& operation) {
    if (const int error = send(order)) {
      throw std::system_error(
          error, std::generic_category(),
          operation + ": tell the group keeper (pid " + std::to_string(m_pid) + ")");
    }
  }

  void withdraw_locked(std::uint64_t pipe) noexcept {
    send(KeeperOrder{k_withdraw_group, 0, pipe});
    --m_expected;
  }

  std::mutex m_mutex;
  int m_orders = -1;       // the orders' write end; -1 until the watchdog runs. Guarded by m_mutex.
  pid_t m_pid = 0;         // the watchdog's; 0 until it runs. Guarded by m_mutex.
  std::size_t m_kept = 0;  // groups kept and not forgotten. Guarded by m_mutex.
  std::size_t m_expected = 0;  // children expected and not kept or withdrawn. Guarded by m_mutex.
};

}  // namespace

KeptGroup::KeptGroup(pid_t group) : KeptGroup(group, 0) {}

KeptGroup::KeptGroup(pid_t group, unsigned long long expected_pipe) {
  GroupKeeper::instance().keep(group, expected_pipe);
  m_group = group;
}

KeptGroup::KeptGroup(KeptGroup&& other) noexcept : m_group(std::exchange(other.m_group, 0)) {}

KeptGroup& KeptGroup::operator=(KeptGroup&& other) noexcept {
  if (this != &other) {
    forget();
    m_group = std::exchange(other.m_group, 0);
  }
  return *this;
}

void KeptGroup::forget() noexcept {
  if (m_group == 0) return;
  GroupKeeper::instance().forget(std::exchange(m_group, 0));
}

ExpectedGroup::ExpectedGroup(int pipe_end) {
  std::uint64_t pipe = 0;
  if (const int error = pipe_holders::identify(pipe_end, pipe)) {
    throw std::system_error(
        error, std::generic_category(),
        "expect a child holding descriptor " + std::to_string(pipe_end) + ": look at its pipe");
  }
  // A system that cannot find a pipe's holders: nothing to expect.
  if (pipe == 0) return;
  GroupKeeper::instance().expect(pipe);
  m_pipe = pipe;
}

ExpectedGroup::ExpectedGroup(ExpectedGroup&& other) noexcept
    : m_pipe(std::exchange(other.m_pipe, 0)) {}

ExpectedGroup& ExpectedGroup::operator=(ExpectedGroup&& other) noexcept {
  if (this != &other) {
    withdraw();
    m_pipe = std::exchange(other.m_pipe, 0);
  }
  return *this;
}

KeptGroup ExpectedGroup::keep(pid_t group) {
  return KeptGroup(group, std::exchange(m_pipe, 0));
}

void ExpectedGroup::withdraw() noexcept {
  if (m_pipe == 0) return;
  GroupKeeper::instance().withdraw(std::exchange(m_pipe, 0));
}

pid_t group_keeper_pid() {
  return GroupKeeper::instance().pid();
}

}  // namespace runner
