#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace notesvc {

// What each store (SQLite, PostgreSQL) provides behind Database. SQL is
// written once with SQLite's ?N parameters; a store that numbers parameters
// differently translates them.

// Whether opening a store brings its schema up to date (the first connection
// of a process) or trusts that this was done (further connections of a pool).
enum class SchemaCheck { kMigrate, kAlreadyCurrent };

class StoreStatement {
 public:
  virtual ~StoreStatement() = default;
  virtual void bind_int(int index, std::int64_t value) = 0;
  virtual void bind_text(int index, std::string_view text) = 0;
  virtual void bind_null(int index) = 0;
  // Runs on the first call; true while a row is available.
  virtual bool step() = 0;
  virtual std::int64_t column_int(int index) const = 0;
  virtual std::string column_text(int index) const = 0;
  virtual bool column_is_null(int index) const = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  virtual std::unique_ptr<StoreStatement> prepare(std::string_view sql) = 0;
  // SQL text that is a constant of this program (never built from input).
  virtual void exec(const char* sql) = 0;
  // Rows changed by the last statement that ran.
  virtual int changes() const = 0;
  virtual int schema_version() = 0;
  // Records the schema version; called only inside begin_exclusive().
  virtual void set_schema_version(int version) = 0;
  // A write transaction that excludes every other writer on the same data,
  // in this process or any other, until commit or rollback.
  virtual void begin_exclusive() = 0;
  // A write transaction that excludes only the other writers of this user's
  // notes (its id order is all that paging needs); other users' writes go on
  // at the same time where the store allows it.
  virtual void begin_for_user(std::int64_t user_id) = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
};

// Brings the store's schema to version migrations.size() in one exclusive
// transaction: reads the version under the writers' lock (another process
// may have migrated meanwhile), refuses a newer schema, then runs each
// missing migration in order. `start`, when given, runs first inside the
// transaction (a store's own version bookkeeping).
void migrate(Store& store, std::span<const char* const> migrations,
             void (*start)(Store&) = nullptr);

}  // namespace notesvc
