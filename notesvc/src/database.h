#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "storage.h"

namespace notesvc {

// Any failure of the store; the message carries the store's own text, never
// bound values or connection secrets.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store could not do the work in time: a lock or a statement ran past its
// timeout, or no connection came free within the pool's wait. Nothing was
// changed; the same request may go through a moment later.
class DatabaseBusy : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

// How long one PostgreSQL statement may wait for a lock, and run in all,
// before the server cancels it (and the store throws DatabaseBusy): a
// session that holds a lock and hangs, on any instance, must not hold every
// request of every instance with it. A value the connection already has (the
// URI's options=-c lock_timeout=..., PGOPTIONS, ALTER ROLE ... SET) is kept.
struct DatabaseTimeouts {
  std::chrono::milliseconds lock_timeout{5000};
  std::chrono::milliseconds statement_timeout{10000};
};

class Statement;

// One connection to the store, SQLite or PostgreSQL, with the schema brought
// up to date.
class Database {
 public:
  // The schema version this build writes; both stores count the same way.
  static constexpr int kSchemaVersion = 4;

  // Opens (creating if needed) an SQLite database file; the file's folder and
  // the file itself are created private to the user. kAlreadyCurrent opens a
  // file that a connection of this process already opened with kMigrate.
  static Database open(const std::filesystem::path& path,
                       SchemaCheck schema = SchemaCheck::kMigrate);
  // Connects to PostgreSQL with a libpq connection URI.
  static Database connect(const std::string& uri, SchemaCheck schema = SchemaCheck::kMigrate,
                          const DatabaseTimeouts& timeouts = {});
  // A postgresql:// (or postgres://) URI connects; anything else is a file.
  static Database open_location(const std::string& location,
                                SchemaCheck schema = SchemaCheck::kMigrate,
                                const DatabaseTimeouts& timeouts = {});

  Statement prepare(std::string_view sql);
  // Runs SQL text that is a constant of this program (never built from input).
  void exec(const char* sql);
  int changes() const;
  int schema_version();
  Store& store() { return *store_; }

 private:
  explicit Database(std::unique_ptr<Store> store) : store_(std::move(store)) {}

  std::unique_ptr<Store> store_;
};

// A prepared statement; parameters are 1-based as in SQLite.
class Statement {
 public:
  explicit Statement(std::unique_ptr<StoreStatement> impl) : impl_(std::move(impl)) {}
  Statement& bind(int index, std::int64_t value) {
    impl_->bind_int(index, value);
    return *this;
  }
  Statement& bind(int index, std::string_view text) {
    impl_->bind_text(index, text);
    return *this;
  }
  Statement& bind_null(int index) {
    impl_->bind_null(index);
    return *this;
  }

  // Advances; true while a row is available.
  bool step() { return impl_->step(); }
  // Runs a statement, reading past any rows it returns.
  void run() {
    while (step()) {
    }
  }

  std::int64_t column_int(int index) const { return impl_->column_int(index); }
  std::string column_text(int index) const { return impl_->column_text(index); }
  bool column_is_null(int index) const { return impl_->column_is_null(index); }

 private:
  std::unique_ptr<StoreStatement> impl_;
};

// Names the user whose notes a transaction writes.
struct UserScope {
  std::int64_t user_id = 0;
};

// A write transaction; rolls back unless commit() was reached. Without a
// scope it excludes every other writer, across processes; with a UserScope
// only the writers of that user's notes (SQLite: still every writer).
class Transaction {
 public:
  explicit Transaction(Database& db);
  Transaction(Database& db, UserScope scope);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

// True for the connection URIs that select PostgreSQL.
bool is_postgres_uri(std::string_view location);
// The location as it may appear in logs and messages: a URI loses its user
// information and query, which may carry secrets.
std::string describe_location(std::string_view location);

}  // namespace notesvc
