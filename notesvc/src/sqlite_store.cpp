#include "sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "database.h"

namespace notesvc {
namespace {

// Each entry moves the schema from version (index) to version (index + 1).
// Constants only: nothing here is built from input.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL,
  avatar_url TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
-- AUTOINCREMENT: a deleted note's id is never handed out again, so ids stay
-- unique over time and "older than lastId" keeps its meaning.
CREATE TABLE notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX notes_by_user ON notes(user_id, id);
-- Tokens and tickets are kept only as SHA-256 hashes of the secret.
CREATE TABLE tokens (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX tokens_by_expiry ON tokens(expires_at);
CREATE TABLE tickets (
  ticket_hash TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  approved_user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
  redeemed INTEGER NOT NULL DEFAULT 0,
  failed_attempts INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE INDEX tickets_by_expiry ON tickets(expires_at);
)sql",
    R"sql(
-- The first characters of each ticket, so that notesvc approve can list the
-- waiting tickets in a form their owner can match with the QR code.
ALTER TABLE tickets ADD COLUMN ticket_prefix TEXT NOT NULL DEFAULT '';
-- Failed sign-ins per account name and per client address ("name:..." and
-- "addr:..."), counted before each password check.
CREATE TABLE login_failures (
  subject TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  last_failure_at INTEGER NOT NULL,
  locked_until INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX login_failures_by_age ON login_failures(last_failure_at);
)sql",
    R"sql(
-- A ticket asked for with a challenge (base64url SHA-256 of a verifier only
-- the asking client knows) is handed out only to a check carrying that
-- verifier. Empty for tickets of clients that send none.
ALTER TABLE tickets ADD COLUMN challenge TEXT NOT NULL DEFAULT '';
)sql",
    R"sql(
-- Idempotency-Key of create-note: which note a user's key created, and a
-- SHA-256 of its content, for a day. No reference to the note, so a retry
-- after the note was deleted still answers it instead of creating it again.
CREATE TABLE idempotency_keys (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  idempotency_key TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  note_id INTEGER NOT NULL,
  note_created_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, idempotency_key)
) WITHOUT ROWID;
CREATE INDEX idempotency_keys_by_age ON idempotency_keys(created_at);
)sql",
};
static_assert(std::size(kMigrations) == Database::kSchemaVersion);

std::string errno_text() { return std::strerror(errno); }

// Creates every missing folder on the way with mode 0700.
void make_private_folders(const std::filesystem::path& folder) {
  if (folder.empty() || std::filesystem::exists(folder)) return;
  make_private_folders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw DatabaseError("cannot create folder " + folder.string() + ": " + errno_text());
  }
}

// Creates the file 0600 if it does not exist yet; SQLite gives its -wal and
// -shm files the same mode as the database file. O_EXCL: an existing file is
// never opened here. Closing any descriptor of a file drops every POSIX lock
// this process holds on it, SQLite's own included, and without its read
// locks another process may checkpoint and delete the WAL under us.
void create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != EEXIST) throw DatabaseError("cannot create " + path.string() + ": " + errno_text());
}

// Another connection kept the file locked past the busy wait: nothing was
// changed, and the same work may go through a moment later.
[[noreturn]] void throw_failure(int rc, const char* text) {
  const int primary = rc & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw DatabaseBusy(text);
  throw DatabaseError(text);
}

class SqliteStatement final : public StoreStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  void bind_int(int index, std::int64_t value) override {
    check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
  }
  void bind_text(int index, std::string_view text) override {
    // An explicit length keeps every byte, embedded NULs included.
    check_bind(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8));
  }
  void bind_null(int index) override { check_bind(sqlite3_bind_null(stmt_.get(), index)); }

  bool step() override {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_failure(rc, sqlite3_errmsg(db_));
  }

  std::int64_t column_int(int index) const override {
    return sqlite3_column_int64(stmt_.get(), index);
  }
  std::string column_text(int index) const override {
    const auto* text = sqlite3_column_text(stmt_.get(), index);
    const int size = sqlite3_column_bytes(stmt_.get(), index);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
  }
  bool column_is_null(int index) const override {
    return sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL;
  }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
  };
  void check_bind(int rc) const {
    if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(sqlite3* db) : db_(db) {}

  std::unique_ptr<StoreStatement> prepare(std::string_view sql) override {
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    auto stmt = std::make_unique<SqliteStatement>(db_.get(), raw);
    if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db_.get()));
    return stmt;
  }

  void exec(const char* sql) override {
    char* raw_error = nullptr;
    const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &raw_error);
    const std::unique_ptr<char, decltype(&sqlite3_free)> error(raw_error, &sqlite3_free);
    if (rc != SQLITE_OK) throw_failure(rc, error ? error.get() : sqlite3_errstr(rc));
  }

  int changes() const override { return sqlite3_changes(db_.get()); }

  int schema_version() override {
    auto stmt = prepare("PRAGMA user_version");
    if (!stmt->step()) throw DatabaseError("cannot read the schema version");
    return static_cast<int>(stmt->column_int(0));
  }

  // IMMEDIATE takes the write lock up front, which SQLite holds for the
  // whole file and across processes.
  void begin_exclusive() override { exec("BEGIN IMMEDIATE"); }
  // SQLite has one writer per file anyway.
  void begin_for_user(std::int64_t /*user_id*/) override { begin_exclusive(); }
  void commit() override { exec("COMMIT"); }
  void rollback() override { exec("ROLLBACK"); }

  // What each connection sets for itself.
  void configure_connection() {
    sqlite3_extended_result_codes(db_.get(), 1);
    // Another process (notesvc approve) may hold the write lock briefly.
    sqlite3_busy_timeout(db_.get(), 5000);
    // FULL: every commit fsyncs the WAL before the answer goes out, so a note
    // acknowledged with code 0 survives a killed process and a power cut alike.
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
  }

  // What the file keeps, set once by the first connection of a process.
  void use_wal() {
    auto mode = prepare("PRAGMA journal_mode=WAL");
    if (!mode->step() || mode->column_text(0) != "wal") {
      throw DatabaseError("cannot switch the database to WAL mode");
    }
  }

  void set_schema_version(int version) override {
    // PRAGMA takes no bound parameters; the value is our own constant.
    exec(("PRAGMA user_version=" + std::to_string(version)).c_str());
  }

  void migrate() {
    if (schema_version() == Database::kSchemaVersion) return;
    notesvc::migrate(*this, kMigrations);
  }

 private:
  struct Closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace

std::unique_ptr<Store> open_sqlite_store(const std::filesystem::path& path, SchemaCheck schema) {
  const bool first = schema == SchemaCheck::kMigrate;
  if (first) {
    make_private_folders(path.parent_path());
    create_private_file(path);
  }
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto store = std::make_unique<SqliteStore>(raw);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) {
    throw DatabaseError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  store->configure_connection();
  if (first) {
    store->use_wal();
    store->migrate();
  }
  return store;
}

}  // namespace notesvc
