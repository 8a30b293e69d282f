#include "database.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "errors.hpp"

namespace kez {

namespace {

constexpr int k_busy_timeout_ms = 5000;

[[noreturn]] void fail_statement(sqlite3_stmt* statement, const std::string& path,
                                 std::string_view operation) {
  sqlite3* db = sqlite3_db_handle(statement);
  throw RuntimeFailure(describe(operation, path, sqlite3_errmsg(db)));
}

// SQLite's defaults suit a long-lived process: each connection carves a lookaside arena, and
// each page cache a block of twenty pages, writing to every slot up front. A kez process
// reads a handful of pages and exits, and each memory page it first touches costs a page
// fault, which is dear next to a process's whole start-up; so pages and small objects come
// from malloc as they are needed. Takes effect only before SQLite is first initialized in
// the process (later it is refused, harmlessly).
void tune_sqlite_for_short_processes() {
  static const bool k_tuned = [] {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
    return true;
  }();
  (void)k_tuned;
}

}  // namespace

Database::Database(std::string path, int flags) : m_path(std::move(path)) {
  tune_sqlite_for_short_processes();
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(m_path.c_str(), &raw, flags, nullptr);
  m_db.reset(raw);  // SQLite may hand back a handle even on failure; it must be closed.
  if (code != SQLITE_OK) {
    const char* cause = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(code);
    throw RuntimeFailure(describe("open", m_path, cause));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, k_busy_timeout_ms);
  code = sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (code == SQLITE_OK) code = sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (code != SQLITE_OK) fail("open", code);
}

void Database::keep_log_on_close(int max_frames) {
  int code = sqlite3_db_config(m_db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (code != SQLITE_OK) fail("open", code);
  // Called after each commit with the log's length in pages.
  auto on_commit = [](void* limit, sqlite3* db, const char*, int frames) {
    if (frames >= static_cast<int>(reinterpret_cast<std::intptr_t>(limit))) {
      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    }
    if (frames >= k_bounded_log_frames) {
      // Never waits: it copies the pages no reader still needs. A failure leaves the log as
      // it was, for the next commit to try again.
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
  };
  sqlite3_wal_hook(m_db.get(), on_commit, reinterpret_cast<void*>(std::intptr_t{max_frames}));
}

void Database::exec(const char* sql, const char* operation) {
  int code = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) fail(operation != nullptr ? operation : sql, code);
}

void Database::exec_waiting(const char* sql, const char* operation) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(k_busy_timeout_ms);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int code = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) return;
    if ((code & 0xFF) != SQLITE_BUSY || Clock::now() + pause > deadline) fail(operation, code);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Statement Database::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int code =
      sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(raw);
    fail("prepare", code);
  }
  return Statement(raw, m_path);
}

void Database::fail(std::string_view operation, int code) const {
  const char* cause = m_db ? sqlite3_errmsg(m_db.get()) : sqlite3_errstr(code);
  throw RuntimeFailure(describe(operation, m_path, cause));
}

void Statement::bind_text(int index, std::string_view value) {
  if (sqlite3_bind_text(m_statement.get(), index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail_statement(m_statement.get(), m_path, "bind");
  }
}

void Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(m_statement.get(), index, value) != SQLITE_OK) {
    fail_statement(m_statement.get(), m_path, "bind");
  }
}

bool Statement::step() {
  int code = sqlite3_step(m_statement.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  fail_statement(m_statement.get(), m_path, "step");
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(m_statement.get());
}

std::int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(m_statement.get(), index);
}

std::string_view Statement::column_text(int index) const {
  const unsigned char* text = sqlite3_column_text(m_statement.get(), index);
  int size = sqlite3_column_bytes(m_statement.get(), index);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

}  // namespace kez
