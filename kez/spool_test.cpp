/*
 * Runs spools on real SQLite files in a temporary directory and checks what a drain shows, which
 * rows stay in the table and what is left on disk. A test fills a spool through enqueue, drains it
 * with the steps of a Recorder, then compares what the Recorder saw with row counts read over a
 * separate connection. The current time is an argument of drain, so expiry is tested without
 * waiting. Where the log matters, each delivery opens and closes its own spool, since closing is
 * part of what is tested.
 */
#include "spool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "errors.hpp"
#include "test_support.hpp"

namespace kez {
namespace {

// The schema another program (the hook-chain suite) creates a spool with.
constexpr const char* k_foreign_schema =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";

// Reads the first column of the first row over a connection of its own, so it sees only what the
// spool has committed. Without SQLITE_OPEN_CREATE, SQLite refuses a missing file instead of making
// an empty one.
std::int64_t query_count(const std::string& path, const char* sql) {
  Database db(path, SQLITE_OPEN_READWRITE);
  Statement statement = db.prepare(sql);
  if (!statement.step()) throw std::runtime_error("no row");
  return statement.column_int64(0);
}

std::int64_t pending(const std::string& path) {
  return query_count(path, "SELECT COUNT(*) FROM messages WHERE delivered = 0");
}
std::int64_t delivered(const std::string& path) {
  return query_count(path, "SELECT COUNT(*) FROM messages WHERE delivered = 1");
}

// Records what a drain did through its steps.
struct Recorder {
  // Accepted messages only, each as sender, colon and body; a declined one leaves no trace here.
  std::vector<std::string> offered;
  // How many messages are accepted before offer starts to decline; the default accepts them all.
  std::size_t take_limit = SIZE_MAX;
  int published = 0;
  int emptied = 0;
  bool fail_publish = false;

  // The steps hold a pointer to this Recorder, so it must stay alive and in place until the drain
  // is over.
  DrainSteps steps() {
    DrainSteps steps;
    steps.offer = [this](const PendingMessage& message) {
      if (offered.size() >= take_limit) return false;
      offered.push_back(message.from_id + ":" + message.body);
      return true;
    };
    steps.publish = [this] {
      // Thrown before the count goes up, so `published` counts only publishes that succeeded.
      if (fail_publish) throw RuntimeFailure("write 'stdout': Broken pipe");
      ++published;
    };
    steps.on_empty = [this] { ++emptied; };
    return steps;
  }
};

class SpoolTest : public ::testing::Test {
 protected:
  // Must stay declared before m_path, whose initialiser uses it: members are initialised in
  // declaration order.
  testing::TempDir m_dir;
  // Only a name at first: each test decides how the file comes to exist.
  std::string m_path = m_dir / "spool.db";
};

TEST(IsExpired, ZeroTtlNeverExpiresAndExpiryIsInclusive) {
  EXPECT_FALSE(is_expired(0, 0, 2'000'000'000));
  // Created at 100 with 10 seconds to live: alive at 109, expired at 110.
  EXPECT_FALSE(is_expired(100, 10, 109));
  EXPECT_TRUE(is_expired(100, 10, 110));
  // Only a zero lifetime is special; a creation time of 0 is not, so this row expired at 5.
  EXPECT_TRUE(is_expired(0, 5, 2'000'000'000));
  // The plain sum would be 2^64 - 3, which wraps to -3 in 64 bits, and a current time of 0 is past
  // that.
  EXPECT_FALSE(is_expired(INT64_MAX - 1, INT64_MAX, 0)) << "overflow must not expire a row";
}

TEST_F(SpoolTest, DrainShowsPendingRowsInOrderOnceAndKeepsThemAsDelivered) {
  auto spool = Spool::open_for_delivery(m_path);
  spool.enqueue("a", "first", 1000, 0);
  spool.enqueue("b", "second", 1000, 0);

  Recorder first;
  DrainResult result = spool.drain(2000, first.steps());
  EXPECT_EQ(first.offered, (std::vector<std::string>{"a:first", "b:second"}));
  EXPECT_EQ(result.taken, 2u);
  EXPECT_EQ(first.published, 1);
  // on_empty tells that nothing is pending any more, so it also runs in the second drain below,
  // which takes nothing.
  EXPECT_EQ(first.emptied, 1);
  EXPECT_EQ(delivered(m_path), 2);
  EXPECT_EQ(pending(m_path), 0);

  Recorder second;
  spool.drain(2000, second.steps());
  EXPECT_TRUE(second.offered.empty());
  EXPECT_EQ(second.published, 0) << "nothing taken must publish nothing";
  EXPECT_EQ(second.emptied, 1);
}

// Deliveries and drains leave the log for the next process instead of syncing it into the
// database on every close; it must still be copied and removed before it grows long, since
// every new process reads all of it.
TEST_F(SpoolTest, TheLogIsKeptOnCloseUntilItIsLongThenCopiedAndRemoved) {
  const std::string log = m_path + "-wal";
  // 64 frames of 4120 bytes and the 32-byte file header make 263712 bytes.
  constexpr std::uintmax_t k_longest_log = 64 * (4096 + 24) + 32;  // pages of 4 KiB + headers
  // The temporary Spool is destroyed at the end of the statement, so this one line opens, commits
  // and closes, as a delivery process would.
  Spool::open_for_delivery(m_path).enqueue("a", "first", 1000, 0);
  ASSERT_TRUE(testing::exists(log)) << "a delivery's close must keep the log";
  {
    // The inner block closes the spool before the log is looked for again.
    auto spool = Spool::open_existing(m_path);
    ASSERT_TRUE(spool);
    Recorder drained;
    spool->drain(2000, drained.steps());
    EXPECT_EQ(drained.offered, (std::vector<std::string>{"a:first"}));
  }
  ASSERT_TRUE(testing::exists(log)) << "a drain's close must keep the log";

  // Counts the first delivery above as well. That row has been drained, which is why deliveries -
  // 1 rows are pending at the end.
  int deliveries = 1;
  bool removed = false;
  // The cap ends the loop when the log is never removed, so the test fails instead of hanging.
  while (!removed && deliveries < 100) {
    Spool::open_for_delivery(m_path).enqueue("a", "more", 1000, 0);
    ++deliveries;
    removed = !testing::exists(log);
    // file_size throws for a missing file, so the size is checked only while the log is there.
    if (!removed) {
      EXPECT_LE(std::filesystem::file_size(log), k_longest_log);
    }
  }
  EXPECT_TRUE(removed) << "the log was never copied into the database";
  EXPECT_EQ(pending(m_path), deliveries - 1);
  EXPECT_EQ(delivered(m_path), 1);
}

TEST_F(SpoolTest, ExpiredRowsAreDeletedUnshownAndZeroTtlRowsAreDelivered) {
  auto spool = Spool::open_for_delivery(m_path);
  spool.enqueue("old", "expired", 100, 10);
  spool.enqueue("friend", "epoch row", 0, 0);
  spool.enqueue("fresh", "alive", 100, 1000);

  Recorder recorder;
  // At 200 the first row is past its end at 110, the third lives until 1100, and the second has no
  // lifetime to exceed.
  DrainResult result = spool.drain(200, recorder.steps());
  EXPECT_EQ(recorder.offered, (std::vector<std::string>{"friend:epoch row", "fresh:alive"}));
  EXPECT_EQ(result.expired, 1u);
  // Shown rows remain in the table as delivered; only the expired one is gone.
  EXPECT_EQ(query_count(m_path, "SELECT COUNT(*) FROM messages"), 2);
}

TEST_F(SpoolTest, DeclinedRowsStayPendingForTheNextDrain) {
  auto spool = Spool::open_for_delivery(m_path);
  for (int i = 0; i < 5; ++i) spool.enqueue("s", std::to_string(i), 0, 0);

  Recorder first;
  // Rows 0 and 1 are accepted and row 2 is declined, which leaves 2, 3 and 4 pending.
  first.take_limit = 2;
  DrainResult result = spool.drain(0, first.steps());
  EXPECT_TRUE(result.pending_left);
  EXPECT_EQ(first.emptied, 0) << "on_empty called while rows are pending";
  EXPECT_EQ(pending(m_path), 3);

  Recorder second;
  spool.drain(0, second.steps());
  // Begins with the very row that was declined, so declining loses nothing.
  EXPECT_EQ(second.offered, (std::vector<std::string>{"s:2", "s:3", "s:4"}));
  EXPECT_EQ(second.emptied, 1);
}

TEST_F(SpoolTest, FailedPublishRollsTheDrainBack) {
  auto spool = Spool::open_for_delivery(m_path);
  // Expired since 1, so the drain at 100 would delete it. That it still counts as pending
  // afterwards shows that the deletion is undone together with the delivered marks.
  spool.enqueue("old", "expired", 0, 1);
  spool.enqueue("s", "kept", 0, 0);
  Recorder recorder;
  recorder.fail_publish = true;
  EXPECT_THROW(spool.drain(100, recorder.steps()), RuntimeFailure);
  EXPECT_EQ(pending(m_path), 2) << "rows were marked or deleted despite the failure";
  EXPECT_EQ(recorder.emptied, 0);
}

TEST_F(SpoolTest, DrainsASpoolCreatedByAnotherProgram) {
  {
    // The block closes this connection before the spool is opened.
    Database db(m_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.exec(k_foreign_schema);
    db.exec(
        "INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
        "VALUES ('friend', 'Hello from integration test', 0, 0)");
  }
  auto spool = Spool::open_existing(m_path);
  ASSERT_TRUE(spool);
  Recorder recorder;
  spool->drain(1'700'000'000, recorder.steps());
  EXPECT_EQ(recorder.offered, (std::vector<std::string>{"friend:Hello from integration test"}));
  EXPECT_EQ(delivered(m_path), 1);
  EXPECT_EQ(pending(m_path), 0);
}

TEST_F(SpoolTest, OpenExistingNeverCreatesAFile) {
  // A missing file gives an empty result, not an exception.
  EXPECT_FALSE(Spool::open_existing(m_path));
  EXPECT_FALSE(testing::exists(m_path));
}

TEST_F(SpoolTest, CorruptSpoolFailsWithPathAndCauseAndIsLeftAsItWas) {
  testing::write_file(m_path, "this is not a database, just text long enough to look like one");
  std::string before = testing::read_file(m_path);
  try {
    // Opening and draining share the try block, so the test accepts the error from either.
    auto spool = Spool::open_existing(m_path);
    Recorder recorder;
    spool->drain(0, recorder.steps());
    FAIL() << "no exception";
  } catch (const RuntimeFailure& error) {
    std::string message = error.what();
    EXPECT_NE(message.find("'" + m_path + "'"), std::string::npos) << message;
    EXPECT_NE(message.find("not a database"), std::string::npos) << message;
  }
  EXPECT_EQ(testing::read_file(m_path), before);
}

TEST_F(SpoolTest, OpenNamesPathAndCause) {
  std::string path = m_dir / "no-such-dir/spool.db";
  try {
    Spool::open_for_delivery(path);
    FAIL() << "no exception";
  } catch (const RuntimeFailure& error) {
    // Compares the whole message, with the system's own wording taken from the test support.
    EXPECT_EQ(std::string(error.what()),
              "create '" + path + "': " + testing::k_missing_directory_text);
  }
}

TEST_F(SpoolTest, DrainStopsReadingOnceTheConsumerDeclines) {
  auto spool = Spool::open_for_delivery(m_path);
  spool.enqueue("s", "b0", 0, 0);
  {
    Database db(m_path, SQLITE_OPEN_READWRITE);
    // Adds b1 to b19999 in one statement, far quicker than as many enqueue calls; with b0 that
    // makes 20000 rows.
    db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
        "INSERT INTO messages (from_id, body, created_at) SELECT 's', 'b' || i, 0 FROM n");
  }
  Recorder recorder;
  recorder.take_limit = 3;
  int offers = 0;
  DrainSteps steps = recorder.steps();
  // Copied before steps.offer is replaced; a wrapper calling steps.offer itself would recurse
  // without end.
  auto inner = steps.offer;
  steps.offer = [&](const PendingMessage& message) {
    // Counts declined offers too, which the Recorder does not keep: three accepted and one
    // declined make 4.
    ++offers;
    return inner(message);
  };
  spool.drain(0, steps);
  EXPECT_EQ(offers, 4) << "rows past the first declined one were read";
  EXPECT_EQ(pending(m_path), 20000 - 3);
}

TEST_F(SpoolTest, NewSpoolAndItsLogAreReadableByTheirOwnerOnly) {
  if (!testing::k_has_permission_bits) GTEST_SKIP() << "Windows files have no permission bits";
  const unsigned old_mask = testing::set_umask(0);  // SQLite would otherwise create 0644 or 0666
  // With a mask of 0 nothing is stripped from the mode a file is created with, so 0600 has to come
  // from the spool's own code.
  Spool::open_for_delivery(m_path).enqueue("a", "secret", 0, 0);
  testing::set_umask(old_mask);
  EXPECT_EQ(testing::permission_bits(m_path), 0600u);
  // Can be checked after the close only because a delivery leaves its log behind.
  EXPECT_EQ(testing::permission_bits(m_path + "-wal"), 0600u);
  EXPECT_EQ(testing::permission_bits(m_path + "-shm"), 0600u);
}

// What a delivery killed between creating the file and its first commit leaves, and what a
// drain racing the first delivery sees.
TEST_F(SpoolTest, SpoolWithoutTheTableIsEmpty) {
  // SQLite takes a file of zero bytes for a valid database without tables.
  testing::write_file(m_path, "");
  auto spool = Spool::open_existing(m_path);
  ASSERT_TRUE(spool);
  Recorder recorder;
  DrainResult result = spool->drain(0, recorder.steps());
  EXPECT_EQ(result.taken, 0u);
  EXPECT_EQ(recorder.emptied, 1);
  // The same file must still accept a first delivery, which has to create the table.
  Spool::open_for_delivery(m_path).enqueue("a", "after all", 0, 0);
  EXPECT_EQ(pending(m_path), 1);
}

TEST_F(SpoolTest, RefusesASpoolThatIsNoRegularFileWithoutWaiting) {
  testing::TempDir elsewhere;
  std::string real = elsewhere / "real.db";
  // The row in the real spool is the control: its pending count stays 1 only if no delivery went
  // through the link.
  Spool::open_for_delivery(real).enqueue("a", "elsewhere", 0, 0);
  if (testing::symlinks_supported()) {
    std::filesystem::create_symlink(testing::fs_path(real), testing::fs_path(m_path));
    EXPECT_THROW(Spool::open_existing(m_path), RuntimeFailure);
    EXPECT_THROW(Spool::open_for_delivery(m_path), RuntimeFailure);
    EXPECT_EQ(pending(real), 1);
    // The link, the FIFO and the directory take turns at the same path, so each is removed before
    // the next is made.
    std::filesystem::remove(testing::fs_path(m_path));
  }
  if (testing::k_has_fifos) {
    // Opening a FIFO can block until the other end is opened, so code that did not check the file
    // type first could hang here.
    testing::make_fifo(m_path);
    EXPECT_THROW(Spool::open_existing(m_path), RuntimeFailure);
    EXPECT_THROW(Spool::open_for_delivery(m_path), RuntimeFailure);
    std::filesystem::remove(m_path);
  }
  std::filesystem::create_directory(testing::fs_path(m_path));
  EXPECT_THROW(Spool::open_existing(m_path), RuntimeFailure);
  EXPECT_THROW(Spool::open_for_delivery(m_path), RuntimeFailure);
  EXPECT_EQ(pending(real), 1);
}

// Another program holding the spool open keeps every close from copying the log; the log must
// still be copied once it is long, so that it stops growing.
TEST_F(SpoolTest, TheLogStaysBoundedWhileAnotherConnectionIsOpen) {
  Spool::open_for_delivery(m_path).enqueue("a", "first", 0, 0);
  Database watcher(m_path, SQLITE_OPEN_READWRITE);
  // SQLite opens lazily: only a first query makes this connection really use the database and its
  // log.
  watcher.exec("SELECT COUNT(*) FROM messages");
  // Allows 16 frames beyond the limit, as the commit that crosses it still adds its own pages.
  constexpr std::uintmax_t k_bound = (k_bounded_log_frames + 16) * (4096 + 24) + 32;
  std::uintmax_t longest = 0;
  for (int i = 0; i < 1500; ++i) {
    Spool::open_for_delivery(m_path).enqueue("a", "more", 0, 0);
    // Taken after each delivery, so a peak in the middle of the run is not missed.
    longest = std::max(longest, std::filesystem::file_size(m_path + "-wal"));
  }
  EXPECT_LE(longest, k_bound);
  // One first row and 1500 more: copying the log lost none.
  EXPECT_EQ(pending(m_path), 1501);
}

}  // namespace
}  // namespace kez
