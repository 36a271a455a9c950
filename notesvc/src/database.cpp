/*
 * Picks the SQLite or PostgreSQL store from the location and forwards database calls to it, so
 * callers need not know which one they have. A transaction begins in its constructor and ends
 * either in commit() or in the destructor's rollback.
 */
#include "database.h"

#include "postgres_store.h"
#include "sqlite_store.h"

namespace notesvc {

Database Database::open(const std::filesystem::path& path, SchemaCheck schema) {
  return Database(open_sqlite_store(path, schema));
}

Database Database::connect(const std::string& uri, SchemaCheck schema,
                           const DatabaseTimeouts& timeouts) {
  return Database(connect_postgres_store(uri, schema, timeouts));
}

Database Database::open_location(const std::string& location, SchemaCheck schema,
                                 const DatabaseTimeouts& timeouts) {
  // The timeouts reach PostgreSQL only; a file location drops them.
  return is_postgres_uri(location) ? connect(location, schema, timeouts) : open(location, schema);
}

Statement Database::prepare(std::string_view sql) { return Statement(store_->prepare(sql)); }

void Database::exec(const char* sql) { store_->exec(sql); }

int Database::changes() const { return store_->changes(); }

int Database::schema_version() { return store_->schema_version(); }

Transaction::Transaction(Database& db) : db_(db) { db_.store().begin_exclusive(); }

Transaction::Transaction(Database& db, UserScope scope) : db_(db) {
  db_.store().begin_for_user(scope.user_id);
}

Transaction::~Transaction() {
  if (done_) return;
  // An exception leaving a destructor would end the process, so a failed rollback stops here.
  try {
    db_.store().rollback();
  } catch (const DatabaseError&) {
    // The store may already have rolled back on its own (or lost its
    // connection, which ends the transaction too); nothing left to undo.
  }
}

void Transaction::commit() {
  db_.store().commit();
  // Set only once the store has committed: if commit() throws, the destructor still tries to roll
  // back.
  done_ = true;
}

bool is_postgres_uri(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string describe_location(std::string_view location) {
  if (!is_postgres_uri(location)) return std::string(location);
  const std::size_t scheme_end = location.find("://") + 3;
  std::string_view rest = location.substr(scheme_end);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t path_start = rest.find('/');
  const std::string_view authority = rest.substr(0, path_start);
  const std::size_t at = authority.rfind('@');
  std::string shown(location.substr(0, scheme_end));
  if (at != std::string_view::npos) shown += "…@";
  // `at` was found in the authority, but that starts where `rest` does, so the index fits both.
  shown += at == std::string_view::npos ? rest : rest.substr(at + 1);
  return shown;
}

}  // namespace notesvc
