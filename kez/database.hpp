#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kez {

// A thin RAII layer over SQLite's C API. Every failure throws RuntimeFailure naming the
// operation, the database path and SQLite's message.

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// One prepared statement; finalized when destroyed. Valid only while its Database lives.
class Statement {
 public:
  Statement(sqlite3_stmt* statement, std::string path)
      : m_statement(statement), m_path(std::move(path)) {}

  void bind_text(int index, std::string_view value);
  void bind_int64(int index, std::int64_t value);

  // Steps once: true when a row is ready, false when the statement is done.
  bool step();
  // Steps a statement that yields no rows to its end.
  void run();
  // Makes the statement ready to run again, keeping its bindings.
  void reset();

  std::int64_t column_int64(int index) const;
  // The column as text (SQLite converts other types); empty for NULL.
  std::string_view column_text(int index) const;

 private:
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> m_statement;
  std::string m_path;  // the database's path, for error messages
};

// The write-ahead log's length (pages) past which a commit copies it into the database even
// while other connections are open.
inline constexpr int k_bounded_log_frames = 1000;

// One connection, closed when destroyed (after its statements, which must be gone by then).
class Database {
 public:
  // Opens `path` with `flags` (SQLITE_OPEN_*), extended result codes on and a busy timeout of
  // five seconds, so that concurrent kez processes wait for each other's locks. The file may
  // have been written by another program, so the connection is defensive (the schema cannot
  // be corrupted through it) and trusts no function or virtual table the schema names.
  Database(std::string path, int flags);
  Database(Database&&) = default;
  Database& operator=(Database&&) = default;

  const std::string& path() const { return m_path; }

  // Leaves the write-ahead log as it is when this connection closes, even as the last one,
  // while the log holds fewer than `max_frames` pages: SQLite would otherwise copy the log
  // into the database then, syncing the disk twice. Once a commit brings the log to
  // `max_frames`, closing copies it as usual (and removes it when no other connection is
  // open). This replaces SQLite's automatic checkpoint, which could not restart a log that
  // every new process must index afresh. While another connection stays open no close copies
  // the log, so once a commit brings it to k_bounded_log_frames pages a passive checkpoint
  // copies what it can there and then, and the next writer starts the log over.
  void keep_log_on_close(int max_frames);

  // Runs `sql` like exec, but when the database is locked retries it until the busy timeout
  // has passed: for statements SQLite refuses at once rather than waiting in its busy
  // handler, such as the switch to WAL while another connection holds the file.
  void exec_waiting(const char* sql, const char* operation);

  // Runs `sql`, which may hold several statements and must bind nothing. A failure is named
  // after `operation`, or after the SQL text when it is null.
  void exec(const char* sql, const char* operation = nullptr);
  Statement prepare(std::string_view sql);
  // The rowid of the last row inserted through this connection.
  std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(m_db.get()); }

  // Throws RuntimeFailure "<operation> '<path>': <sqlite message>" for result `code`.
  [[noreturn]] void fail(std::string_view operation, int code) const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  std::string m_path;
  std::unique_ptr<sqlite3, Closer> m_db;
  friend class Statement;
};

}  // namespace kez
