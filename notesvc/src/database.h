#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace notesvc {

// Any failure of SQLite; the message carries SQLite's own text, never bound values.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Statement;

// One SQLite connection with the settings every notesvc process relies on.
class Database {
 public:
  // The schema version this build writes (stored in PRAGMA user_version).
  static constexpr int kSchemaVersion = 2;

  // Opens (creating if needed) the database file; the file's folder and the
  // file itself are created private to the user. Brings the schema up to date.
  static Database open(const std::filesystem::path& path);

  Statement prepare(std::string_view sql);
  // Runs SQL text that is a constant of this program (never built from input).
  void exec(const char* sql);
  std::int64_t last_insert_rowid() const;
  int changes() const;
  int schema_version();

 private:
  struct Closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
  };
  explicit Database(sqlite3* db) : db_(db) {}
  void configure();
  void migrate();

  std::unique_ptr<sqlite3, Closer> db_;
};

// A prepared statement; parameters are 1-based as in SQLite.
class Statement {
 public:
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind_null(int index);

  // Advances; true while a row is available.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  std::int64_t column_int(int index) const;
  std::string column_text(int index) const;
  bool column_is_null(int index) const;

 private:
  friend class Database;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void check_bind(int rc) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back unless commit() was reached.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace notesvc
