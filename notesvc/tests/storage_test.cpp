// The database file: privacy, schema version, refusal of what it cannot use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "database.h"
#include "login_throttle.h"
#include "notes.h"
#include "test_support.h"
#include "tickets.h"
#include "users.h"

namespace notesvc::testing {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(StorageTest, NewDatabaseAndItsFoldersArePrivate) {
  TempDir dir;
  const auto path = dir.path() / "a" / "b" / "notes.db";
  Database db = Database::open(path);
  const std::int64_t user = add_user(db, NewUser{"alice", "", "", kPassword}, 0);
  create_note(db, user, "hello", 0);  // so the WAL and its index exist

  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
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
    db.exec("PRAGMA user_version=99");
  }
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
    db.exec(
        "DROP TABLE idempotency_keys; DROP TABLE login_failures;"
        "ALTER TABLE tickets DROP COLUMN ticket_prefix;"
        "ALTER TABLE tickets DROP COLUMN challenge;"
        "PRAGMA user_version=1");
    user = add_user(db, NewUser{"alice", "", "", kPassword}, 0);
    create_note(db, user, "from version 1", 0);
    db.exec("INSERT INTO tickets (ticket_hash, created_at, expires_at) VALUES ('h', 10, 1000)");
  }
  Database db = Database::open(path);
  EXPECT_EQ(db.schema_version(), Database::kSchemaVersion);
  EXPECT_EQ(list_notes(db, user, 0).at(0).content, "from version 1");
  const LocalApproval approval = approve_pending_ticket(db, "", user, 20);
  EXPECT_EQ(approval.result, ApprovalResult::kApproved);
  ASSERT_EQ(approval.waiting.size(), 1u);
  EXPECT_EQ(approval.waiting[0].prefix, "");
  EXPECT_TRUE(begin_sign_in_attempt(db, "alice", "127.0.0.1", 20).allowed);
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
  EXPECT_FALSE(find_user_by_name(db, "bob"));
  // The password is stored as an argon2id hash only.
  const auto record = find_password_record(db, "alice");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->password_hash.starts_with("$argon2id$")) << record->password_hash;
  EXPECT_EQ(record->password_hash.find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace notesvc::testing
