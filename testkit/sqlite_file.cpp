/*
 * Wraps one SQLite connection so that failures to open or query it surface as std::runtime_error
 * with the path and SQLite's own message. for_each_row steps a prepared statement and lends it to
 * the callback for each row, where text can copy a column out; execute runs whole scripts. Both
 * report through fail, which reads the connection's latest error and so has to run before any
 * other call on that connection.
 */
#include "testkit/sqlite_file.hpp"

#include <stdexcept>
#include <utility>

namespace testkit {

namespace {

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

constexpr int k_busy_timeout_ms = 5000;

}  // namespace

SqliteFile::SqliteFile(std::filesystem::path path, int flags) : m_path(std::move(path)) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(m_path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, and that handle still needs
  // closing. Owned here, it is closed when the constructor throws, after its message has been
  // read.
  m_database.reset(raw);
  if (opened != SQLITE_OK) {
    throw std::runtime_error("open '" + m_path.string() +
                             "': " + (raw != nullptr ? sqlite3_errmsg(raw) : "out of memory"));
  }
  sqlite3_busy_timeout(m_database.get(), k_busy_timeout_ms);
}

void SqliteFile::fail(std::string_view sql) const {
  throw std::runtime_error("run \"" + std::string(sql) + "\" on '" + m_path.string() +
                           "': " + sqlite3_errmsg(m_database.get()));
}

void SqliteFile::for_each_row(std::string_view sql,
                              const std::function<void(sqlite3_stmt*)>& on_row) const {
  sqlite3_stmt* raw = nullptr;
  const int prepared =
      sqlite3_prepare_v2(m_database.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  const std::unique_ptr<sqlite3_stmt, Finalize> statement(raw);
  if (prepared != SQLITE_OK) fail(sql);
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) on_row(statement.get());
  if (stepped != SQLITE_DONE) fail(sql);
}

void SqliteFile::execute(std::string_view sql) const {
  // sqlite3_exec reads up to a terminating zero, which a string_view does not promise, hence the
  // copy.
  const std::string statements(sql);
  if (sqlite3_exec(m_database.get(), statements.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(sql);
  }
}

std::string SqliteFile::text(sqlite3_stmt* statement, int column) {
  // The text is fetched before its byte count because fetching may convert the value and change
  // its length. Passing the count keeps zero bytes inside the value.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return bytes != nullptr
             ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
             : std::string();
}

}  // namespace testkit
