#include "spool.hpp"

#include <vector>

#include "errors.hpp"
#include "platform/private_file.hpp"
#include "platform/regular_file.hpp"

namespace kez {

namespace {

constexpr const char* k_create_table =
    "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT NOT "
    "NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL, ttl_seconds INTEGER NOT NULL DEFAULT "
    "0, delivered INTEGER NOT NULL DEFAULT 0)";

// Lets a drain find the pending rows in id order without reading the delivered ones. Being
// partial, it holds only pending rows: it stays small however long the history grows, and
// marking a row delivered just drops its entry.
constexpr const char* k_create_pending_index =
    "CREATE INDEX IF NOT EXISTS kez_messages_pending ON messages(id) WHERE delivered = 0";

constexpr const char* k_select_pending =
    "SELECT id, from_id, body, created_at, ttl_seconds FROM messages INDEXED BY "
    "kez_messages_pending WHERE delivered = 0 ORDER BY id";

// Deliveries and drains leave the log in place when they close, and the one whose commit
// brings it to this many pages (4 KiB each) copies it into the database and removes it: a
// short message adds three pages, a drain a few more, so that happens about every dozen
// operations. Closing with a checkpoint every time would sync the disk twice per operation,
// and the next one would sync twice more to start a new log; a longer log costs every new
// process a read of each page to index it.
constexpr int k_log_checkpoint_frames = 50;

// Rolls the open transaction back when destroyed before commit().
class Transaction {
 public:
  explicit Transaction(Database& db) : m_db(db) {
    m_db.exec("BEGIN IMMEDIATE", "begin transaction");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (!m_done) rollback();
  }
  void commit() {
    m_db.exec("COMMIT", "commit");
    m_done = true;
  }

 private:
  void rollback() noexcept {
    try {
      m_db.exec("ROLLBACK", "roll back");
    } catch (const RuntimeFailure&) {
      // Closing the connection rolls back whatever is left.
    }
  }
  Database& m_db;
  bool m_done = false;
};

}  // namespace

bool is_expired(std::int64_t created_at, std::int64_t ttl_seconds, std::int64_t now) {
  if (ttl_seconds == 0) return false;
  std::int64_t expires_at = 0;
  if (__builtin_add_overflow(created_at, ttl_seconds, &expires_at)) return ttl_seconds < 0;
  return expires_at <= now;
}

namespace {

// Throws when what lies at `path` is no regular file: SQLite would follow a symbolic link, and
// reading a FIFO would wait for a writer that never comes. (SQLITE_OPEN_NOFOLLOW is no
// substitute: it refuses a link anywhere in the path, a home directory reached through one
// included.)
void require_regular_spool(const std::string& path, const RegularFile& probe) {
  if (probe.state == RegularFile::State::refused) throw RuntimeFailure(probe.problem);
  if (probe.state == RegularFile::State::missing) {
    throw RuntimeFailure(describe("open", path, "the file vanished"));
  }
}

}  // namespace

Spool Spool::open_for_delivery(const std::string& path) {
  // The spool is created here, exclusively and readable by its owner only, before SQLite opens
  // it: SQLite would create it with the umask's mode, and through a planted symbolic link.
  // The WAL and shared-memory files SQLite adds later take the spool's mode.
  if (!create_private_file(path)) require_regular_spool(path, probe_regular_file(path));
  Database db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  // WAL with synchronous=NORMAL: a commit appends the row to the log (spool.db-wal) without
  // waiting for the disk. Once deliver exits 0 the message survives the crash or SIGKILL of
  // any process, kez's own included, since it is in the file; a power loss or a crash of the
  // kernel may lose the last messages committed before it, but never leaves the spool
  // corrupt. synchronous=FULL would sync the log at every commit, and the checkpoint that the
  // last connection makes on close syncs the log and the database once more, and starting a
  // new log syncs it and its directory: that waiting on the disk was most of a delivery's
  // time. The mode is stored in the file; spool.db-wal and spool.db-shm lie beside the spool.
  db.exec("PRAGMA synchronous=NORMAL", "open");
  // SQLite refuses the switch at once, without its busy handler, while another process holds
  // the file (two first deliveries racing, or a drain of the new spool), so it is retried.
  db.exec_waiting("PRAGMA journal_mode=WAL", "open");
  db.keep_log_on_close(k_log_checkpoint_frames);
  return Spool(std::move(db));
}

std::optional<Spool> Spool::open_existing(const std::string& path) {
  RegularFile probe = probe_regular_file(path);
  if (probe.state == RegularFile::State::missing) return std::nullopt;
  require_regular_spool(path, probe);
  Database db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  // A "delivered" mark lost to a power loss shows a message again; it never loses one.
  db.exec("PRAGMA synchronous=NORMAL", "open");
  db.keep_log_on_close(k_log_checkpoint_frames);
  return Spool(std::move(db));
}

std::int64_t Spool::enqueue(const std::string& from_id, const std::string& body,
                            std::int64_t created_at, std::int64_t ttl_seconds) {
  Transaction transaction(m_db);
  m_db.exec(k_create_table, "create table");
  m_db.exec(k_create_pending_index, "create index");
  Statement insert = m_db.prepare(
      "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)");
  insert.bind_text(1, from_id);
  insert.bind_text(2, body);
  insert.bind_int64(3, created_at);
  insert.bind_int64(4, ttl_seconds);
  insert.run();
  std::int64_t id = m_db.last_insert_id();
  transaction.commit();
  return id;
}

bool Spool::has_messages_table() {
  Statement find =
      m_db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'messages'");
  return find.step();
}

DrainResult Spool::drain(std::int64_t now, const DrainSteps& steps) {
  Transaction transaction(m_db);
  DrainResult result;
  // A spool whose first delivery has not committed yet (or was killed before it did) has no
  // table: it holds nothing pending.
  if (!has_messages_table()) {
    steps.on_empty();
    transaction.commit();
    return result;
  }
  m_db.exec(k_create_pending_index, "create index");
  std::vector<std::int64_t> taken;  // ids in increasing order
  std::vector<std::int64_t> expired;
  {
    Statement select = m_db.prepare(k_select_pending);
    PendingMessage message;
    while (select.step()) {
      message.id = select.column_int64(0);
      if (is_expired(select.column_int64(3), select.column_int64(4), now)) {
        expired.push_back(message.id);
        continue;
      }
      message.from_id = select.column_text(1);
      message.body = select.column_text(2);
      if (!steps.offer(message)) {
        result.pending_left = true;
        break;
      }
      taken.push_back(message.id);
    }
  }
  if (!expired.empty()) {
    Statement remove = m_db.prepare("DELETE FROM messages WHERE id = ?1");
    for (std::int64_t id : expired) {
      remove.bind_int64(1, id);
      remove.run();
      remove.reset();
    }
  }
  if (!taken.empty()) {
    steps.publish();
    // The write lock has been held since the walk, and every pending row up to the last one
    // taken was either taken or has just been deleted: one range update marks exactly the
    // taken rows.
    Statement mark = m_db.prepare(
        "UPDATE messages INDEXED BY kez_messages_pending SET delivered = 1 "
        "WHERE delivered = 0 AND id <= ?1");
    mark.bind_int64(1, taken.back());
    mark.run();
  }
  if (!result.pending_left) steps.on_empty();
  transaction.commit();
  result.taken = taken.size();
  result.expired = expired.size();
  return result;
}

}  // namespace kez
