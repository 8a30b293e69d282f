#include "reliability/spool_inspect.hpp"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace reliability {

namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

[[noreturn]] void fail(const std::string& operation, const std::filesystem::path& path,
                       sqlite3* db) {
  throw std::runtime_error(operation + " '" + path.string() +
                           "': " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

Statement prepare(sqlite3* db, const std::filesystem::path& path, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    fail(std::string("prepare \"") + sql + "\" on", path, db);
  }
  return Statement(raw);
}

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr
             ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
             : std::string();
}

}  // namespace

SpoolState inspect_spool(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Database db(raw);
  if (opened != SQLITE_OK) {
    fail("open", path, db.get());
  }
  sqlite3_busy_timeout(db.get(), 5000);

  SpoolState state;
  Statement check = prepare(db.get(), path, "PRAGMA integrity_check");
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(check.get())) == SQLITE_ROW) {
    if (!state.integrity.empty()) {
      state.integrity += '\n';
    }
    state.integrity += column_text(check.get(), 0);
  }
  if (rc != SQLITE_DONE) {
    fail("PRAGMA integrity_check on", path, db.get());
  }

  Statement rows =
      prepare(db.get(), path, "SELECT id, from_id, body, delivered FROM messages ORDER BY id");
  while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
    state.rows.push_back(SpoolRow{sqlite3_column_int64(rows.get(), 0), column_text(rows.get(), 1),
                                  column_text(rows.get(), 2),
                                  sqlite3_column_int64(rows.get(), 3) != 0});
  }
  if (rc != SQLITE_DONE) {
    fail("read messages of", path, db.get());
  }
  return state;
}

}  // namespace reliability
