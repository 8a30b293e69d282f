// A SQLite database file opened by a test to read or change what a tool left,
// independently of the tool's own database code.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace testkit {

class SqliteFile {
 public:
  // Opens `path` with `flags` (SQLITE_OPEN_*) and a busy timeout of 5 s.
  // Throws std::runtime_error "open '<path>': <SQLite's message>".
  SqliteFile(std::filesystem::path path, int flags);

  // Runs the single statement `sql`, calling `on_row` with the statement for
  // each row it yields. Throws std::runtime_error naming `sql`, the path and
  // SQLite's message when preparing or stepping fails.
  void for_each_row(std::string_view sql, const std::function<void(sqlite3_stmt*)>& on_row) const;

  // Runs `sql`, one or more statements without results. Throws like
  // for_each_row.
  void execute(std::string_view sql) const;

  // Column `column` of the current row as bytes; empty for NULL.
  static std::string text(sqlite3_stmt* statement, int column);

 private:
  struct Close {
    void operator()(sqlite3* database) const { sqlite3_close(database); }
  };

  [[noreturn]] void fail(std::string_view sql) const;

  std::filesystem::path m_path;
  std::unique_ptr<sqlite3, Close> m_database;
};

}  // namespace testkit
