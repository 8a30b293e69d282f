#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "database.hpp"

namespace kez {

// One pending row of the spool, as offered to a drain.
struct PendingMessage {
  std::int64_t id = 0;
  std::string from_id;
  std::string body;
};

// Whether a row created at `created_at` with `ttl_seconds` has expired at `now` (all in Unix
// seconds). A ttl of 0 never expires; otherwise the row expires once created_at + ttl <= now.
bool is_expired(std::int64_t created_at, std::int64_t ttl_seconds, std::int64_t now);

// What a drain does with the rows, called inside its transaction.
struct DrainSteps {
  // Offered each unexpired pending row in id order; returns true to take it, false to stop
  // the drain there (that row and the ones after it stay pending).
  std::function<bool(const PendingMessage&)> offer;
  // Called once, when at least one row was taken, before the rows are marked delivered. It
  // shows the taken rows; throwing rolls the whole drain back.
  std::function<void()> publish;
  // Called when no pending row is left, before the commit.
  std::function<void()> on_empty;
};

// What a committed drain did.
struct DrainResult {
  std::size_t taken = 0;
  std::size_t expired = 0;
  bool pending_left = false;
};

// The messages table of one perch's spool.db.
class Spool {
 public:
  // Opens or creates the spool at `path` for queueing, in WAL mode; a new spool is created
  // with mode 0600. Throws RuntimeFailure when it cannot be opened, or when what lies at
  // `path` is not a regular file (a symbolic link included).
  static Spool open_for_delivery(const std::string& path);

  // Opens an existing spool for draining; empty when there is no file at `path` (no file is
  // created). Throws RuntimeFailure when the file exists but cannot be opened or is not a
  // regular file (a symbolic link included).
  static std::optional<Spool> open_existing(const std::string& path);

  // Appends one pending row and commits; returns its id. Throws RuntimeFailure, having stored
  // nothing.
  std::int64_t enqueue(const std::string& from_id, const std::string& body, std::int64_t created_at,
                       std::int64_t ttl_seconds);

  // In one BEGIN IMMEDIATE transaction: walks the pending rows in id order, deletes the expired
  // ones it meets, offers the others to `steps.offer` until it declines, calls `steps.publish`,
  // marks the taken rows delivered (they stay in the table), calls `steps.on_empty` when
  // nothing is left pending, and commits. A spool without the messages table (a delivery has
  // created the file but not committed yet) is empty. Rows are read lazily through the pending
  // index, so the cost follows what is taken, not how many rows the spool holds. On any failure (a
  // throwing step included) the transaction is rolled back and RuntimeFailure (or the step's
  // exception) propagates.
  DrainResult drain(std::int64_t now, const DrainSteps& steps);

  const std::string& path() const { return m_db.path(); }

 private:
  explicit Spool(Database db) : m_db(std::move(db)) {}
  bool has_messages_table();
  Database m_db;
};

}  // namespace kez
