#include "tests/faults/spool_file.hpp"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace faults {

namespace {

struct DatabaseCloser {
  void operator()(sqlite3* database) const { sqlite3_close(database); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

constexpr int k_busy_timeout_ms = 5000;

[[noreturn]] void fail(std::string_view operation, const std::filesystem::path& path,
                       sqlite3* database) {
  throw std::runtime_error(std::string(operation) + " '" + path.string() +
                           "': " + (database ? sqlite3_errmsg(database) : "out of memory"));
}

Database open_database(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Database database(raw);
  if (opened != SQLITE_OK) fail("open", path, database.get());
  if (sqlite3_busy_timeout(database.get(), k_busy_timeout_ms) != SQLITE_OK) {
    fail("set busy timeout on", path, database.get());
  }
  return database;
}

Statement prepare(sqlite3* database, const std::filesystem::path& path, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int prepared =
      sqlite3_prepare_v2(database, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(raw);
  if (prepared != SQLITE_OK) fail("prepare on", path, database);
  return statement;
}

std::string text_column(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

}  // namespace

SpoolContents read_spool(const std::filesystem::path& path) {
  const Database database = open_database(path, SQLITE_OPEN_READONLY);
  SpoolContents contents;
  {
    const Statement schema =
        prepare(database.get(), path,
                "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'messages'");
    const int stepped = sqlite3_step(schema.get());
    if (stepped == SQLITE_ROW) {
      contents.schema = text_column(schema.get(), 0);
    } else if (stepped == SQLITE_DONE) {
      return contents;  // no messages table yet
    } else {
      fail("read the schema of", path, database.get());
    }
  }
  const Statement rows = prepare(database.get(), path,
                                 "SELECT id, from_id, body, created_at, ttl_seconds, delivered "
                                 "FROM messages ORDER BY id");
  for (;;) {
    const int stepped = sqlite3_step(rows.get());
    if (stepped == SQLITE_DONE) break;
    if (stepped != SQLITE_ROW) fail("read the messages of", path, database.get());
    contents.rows.push_back(
        SpoolRow{sqlite3_column_int64(rows.get(), 0), text_column(rows.get(), 1),
                 text_column(rows.get(), 2), sqlite3_column_int64(rows.get(), 3),
                 sqlite3_column_int64(rows.get(), 4), sqlite3_column_int64(rows.get(), 5)});
  }
  return contents;
}

void execute_on_spool(const std::filesystem::path& path, std::string_view sql) {
  const Database database = open_database(path, SQLITE_OPEN_READWRITE);
  const std::string statement(sql);
  if (sqlite3_exec(database.get(), statement.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("execute on", path, database.get());
  }
}

}  // namespace faults
