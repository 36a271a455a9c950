// The database file: privacy, schema version, refusal of what it cannot use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "database.h"
#include "database_pool.h"
#include "login_throttle.h"
#include "notes.h"
#include "test_support.h"
#include "tickets.h"
#include "users.h"

namespace notesvc::testing {
namespace {

// Returns only the permission bits: a regular file's 0100600 masked with 0777 gives 0600. If stat
// fails, the test is marked failed and the zeroed struct yields 0, which matches none of the modes
// expected below.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(StorageTest, NewDatabaseAndItsFoldersArePrivate) {
  TempDir dir;
  // Neither "a" nor "b" exists yet, so opening has to create both levels, and each is checked for
  // itself.
  const auto path = dir.path() / "a" / "b" / "notes.db";
  Database db = Database::open(path);
  const std::int64_t user = add_user(db, NewUser{"alice", "", "", kPassword}, 0);
  create_note(db, user, "hello", 0);  // so the WAL and its index exist

  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  // Checked while db is still open, because SQLite normally removes the -wal and -shm files when
  // the last connection closes.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(mode_of(path.string() + suffix), 0600u);
  }
}

TEST(StorageTest, SchemaVersionIsRecordedAndANewerOneIsRefused) {
  TempDir dir;
  const auto path = dir.path() / "notes.db";
  {
    Database db = Database::open(path);
    EXPECT_EQ(db.schema_version(), Database::kSchemaVersion);
    // Marks the file as written by a far later schema. The scope then closes the connection, so
    // the next open reads the version from the file.
    db.exec("PRAGMA user_version=99");
  }
  // Written out instead of EXPECT_THROW so that the message can be checked too: it has to say the
  // file is newer, not merely that opening failed.
  try {
    Database::open(path);
    FAIL() << "a database from a newer version was opened";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
  }
}

TEST(StorageTest, ReopeningKeepsTheSchemaAndTheData) {
  TempDir dir;
  const auto path = dir.path() / "notes.db";
  // Kept outside the scope, since the notes are looked up by this id after the first connection
  // has closed.
  std::int64_t user = 0;
  {
    Database db = Database::open(path);
    user = add_user(db, NewUser{"alice", "", "", kPassword}, 0);
    create_note(db, user, "kept", 0);
  }
  Database db = Database::open(path);
  EXPECT_EQ(db.schema_version(), Database::kSchemaVersion);
  const auto notes = list_notes(db, user, 0);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].content, "kept");
}

TEST(StorageTest, AFileOfTheFirstVersionIsBroughtUpToDate) {
  TempDir dir;
  const auto path = dir.path() / "notes.db";
  std::int64_t user = 0;
  {
    // Back to the first schema: the later migrations undone by hand.
    Database db = Database::open(path);
    // Dropping the tables and columns while setting user_version to 1 makes the next open run the
    // later migrations. A migration added to the schema needs its reverse here too, or the file is
    // no longer one of version 1.
    db.exec(
        "DROP TABLE idempotency_keys; DROP TABLE login_failures;"
        "ALTER TABLE tickets DROP COLUMN ticket_prefix;"
        "ALTER TABLE tickets DROP COLUMN challenge;"
        "PRAGMA user_version=1");
    user = add_user(db, NewUser{"alice", "", "", kPassword}, 0);
    create_note(db, user, "from version 1", 0);
    // Inserted with only the first version's columns. It is valid from 10 to 1000, so the approval
    // at time 20 below finds it still waiting.
    db.exec("INSERT INTO tickets (ticket_hash, created_at, expires_at) VALUES ('h', 10, 1000)");
  }
  Database db = Database::open(path);
  EXPECT_EQ(db.schema_version(), Database::kSchemaVersion);
  EXPECT_EQ(list_notes(db, user, 0).at(0).content, "from version 1");
  const LocalApproval approval = approve_pending_ticket(db, "", user, 20);
  EXPECT_EQ(approval.result, ApprovalResult::kApproved);
  ASSERT_EQ(approval.waiting.size(), 1u);
  // A ticket stored before the prefix column existed has no prefix to show, but can still be
  // approved.
  EXPECT_EQ(approval.waiting[0].prefix, "");
  EXPECT_TRUE(begin_sign_in_attempt(db, "alice", "127.0.0.1", 20).allowed);
}

// A writer kept out past SQLite's busy wait is told the store is busy (503
// to the client), not that something broke, and goes through once it is free.
TEST(StorageTest, AFileLockedPastTheBusyWaitIsBusyNotBroken) {
  TempDir dir;
  const auto path = dir.path() / "notes.db";
  Database holder = Database::open(path);
  const std::int64_t user = add_user(holder, NewUser{"alice", "", "", kPassword}, 0);
  // The holder has already brought the schema up to date, so this second connection is told to
  // skip that step.
  Database other = Database::open(path, SchemaCheck::kAlreadyCurrent);
  // IMMEDIATE takes SQLite's write lock at once, without waiting for a first write, so the other
  // connection is kept out from here on.
  holder.exec("BEGIN IMMEDIATE");
  EXPECT_THROW(other.exec("BEGIN IMMEDIATE"), DatabaseBusy);
  EXPECT_THROW(create_note(other, user, "kept out", 0), DatabaseBusy);
  holder.exec("COMMIT");
  create_note(other, user, "after", 0);
  // Exactly one note: the refused write left nothing behind.
  EXPECT_EQ(list_notes(other, user, 0).size(), 1u);
}

TEST(StorageTest, FilesThatAreNotDatabasesAreRefused) {
  TempDir dir;
  const auto garbage = dir.path() / "garbage.db";
  std::ofstream(garbage) << std::string(4096, 'x');
  EXPECT_THROW(Database::open(garbage), DatabaseError);
  const auto folder = dir.path() / "folder.db";
  std::filesystem::create_directory(folder);
  EXPECT_THROW(Database::open(folder), DatabaseError);
}

TEST(StorageTest, UsersAreValidatedAndUnique) {
  TempDir dir;
  Database db = Database::open(dir.path() / "notes.db");
  add_user(db, NewUser{"alice", "", "", kPassword}, 0);
  struct Case {
    const char* name;
    NewUser user;
  };
  // Each entry breaks one rule and is otherwise valid. "1234567" is one short of the minimum of 8
  // characters, and in "\xC3\x28" the first byte opens a two-byte UTF-8 sequence that the second
  // does not continue.
  const std::vector<Case> cases = {
      {"duplicate name", {"alice", "", "", kPassword}},
      {"empty name", {"", "", "", kPassword}},
      {"name with space", {"al ice", "", "", kPassword}},
      {"name with slash", {"../x", "", "", kPassword}},
      {"short password", {"bob", "", "", "1234567"}},
      {"avatar not http", {"bob", "", "javascript:alert(1)", kPassword}},
      {"avatar with quote", {"bob", "", "https://x/\"onerror=", kPassword}},
      {"nickname not UTF-8", {"bob", "\xC3\x28", "", kPassword}},
      {"nickname with newline", {"bob", "a\nb", "", kPassword}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(add_user(db, c.user, 0), UserError);
  }
  // Several refused entries were named bob, so this shows that a refusal leaves no user behind.
  EXPECT_FALSE(find_user_by_name(db, "bob"));
  // The password is stored as an argon2id hash only.
  const auto record = find_password_record(db, "alice");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->password_hash.starts_with("$argon2id$")) << record->password_hash;
  EXPECT_EQ(record->password_hash.find(kPassword), std::string::npos);
}

// A request waits for a connection only so long: past the pool's wait it is
// told the service is busy; a connection given back in time is handed over.
TEST(DatabasePoolTest, AWaitForAConnectionEndsAtThePoolsDeadline) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds wait;
    // Chooses how the holder thread lets go: by itself after 100 ms, or only once the main thread
    // has seen its own wait time out.
    bool given_back_while_waiting;
  };
  const std::vector<Case> cases = {
      {"nobody gives one back", 300ms, false},
      // The wait is long only so that a loaded machine cannot make it run out.
      {"one comes back meanwhile", 60'000ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The pool has just one connection, so while the holder has it, a second lease must wait.
    DatabasePool pool(Database::open(dir.path() / "notes.db"), {}, 1, c.wait);
    std::promise<void> leased;
    std::promise<void> release;
    std::thread holder([&] {
      auto lease = pool.lease();
      leased.set_value();
      if (c.given_back_while_waiting) {
        std::this_thread::sleep_for(100ms);
      } else {
        release.get_future().wait();
      }
    });
    // Without this the main thread could lease first, and nothing would have to wait.
    leased.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    if (c.given_back_while_waiting) {
      auto lease = pool.lease();
      EXPECT_TRUE(lease->prepare("SELECT 1").step());
    } else {
      EXPECT_THROW(pool.lease(), DatabaseBusy);
      // The clock was started before the call, so the measured time covers the whole wait; a
      // shorter one means the pool gave up early.
      EXPECT_GE(std::chrono::steady_clock::now() - start, c.wait);
      // Must come before the join, as the holder keeps its lease until this is set and would never
      // finish.
      release.set_value();
    }
    // The thread uses the pool and both promises by reference, so it has to end before they are
    // destroyed. Its lease has also been returned by then.
    holder.join();
    // Whatever happened, the connection is there for the next request.
    EXPECT_TRUE(pool.lease()->prepare("SELECT 1").step());
  }
}

}  // namespace
}  // namespace notesvc::testing
