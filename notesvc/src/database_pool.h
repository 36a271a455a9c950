#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "database.h"

namespace notesvc {

class DatabasePool;

// A connection borrowed from a pool for one request (or one step of it); it
// goes back when the lease ends, whatever happened meanwhile. A connection
// that was lost makes itself again before its next statement, so it goes
// back too.
class DatabaseLease {
 public:
  DatabaseLease(DatabasePool& pool, Database db) : pool_(pool), db_(std::move(db)) {}
  ~DatabaseLease();
  DatabaseLease(const DatabaseLease&) = delete;
  DatabaseLease& operator=(const DatabaseLease&) = delete;

  Database& operator*() { return *db_; }
  Database* operator->() { return &*db_; }

 private:
  DatabasePool& pool_;
  std::optional<Database> db_;
};

// The connections of one service instance: up to `size`, made as requests
// need them, each used by one request at a time. The instance holds nothing
// else of the data, so any instance on the database can serve any request.
class DatabasePool {
 public:
  // Makes one more connection to the same database (its schema already up
  // to date); throws DatabaseError when it cannot.
  using Opener = std::function<Database()>;

  // How long a request waits for a connection when all are in use. The
  // client polls and retries; a request that has waited this long is better
  // refused (DatabaseBusy, "busy, try again") than kept: a queue without end
  // behind a database that stopped answering holds every request's thread.
  static constexpr std::chrono::milliseconds kDefaultLeaseWait{5000};

  // `first` is the connection the process opened (and migrated) on start.
  DatabasePool(Database first, Opener open_more, std::size_t size,
               std::chrono::milliseconds lease_wait = kDefaultLeaseWait);
  DatabasePool(const DatabasePool&) = delete;
  DatabasePool& operator=(const DatabasePool&) = delete;

  // An idle connection, a new one while fewer than size() exist, or the
  // next one given back within the lease wait; DatabaseBusy past it. Throws
  // DatabaseError when a new one cannot be made (the database is down): the
  // request fails at once instead of queueing.
  DatabaseLease lease();
  std::size_t size() const { return size_; }

 private:
  friend class DatabaseLease;
  void give_back(Database db);

  std::mutex mutex_;
  std::condition_variable given_back_;
  std::vector<Database> idle_;
  std::size_t made_ = 0;  // connections that exist, idle or leased
  const std::size_t size_;
  const std::chrono::milliseconds lease_wait_;
  Opener open_more_;
};

// The default of --db-connections: two per hardware thread (a request waits
// on the database's disk more than it computes), at least 4, at most 32.
std::size_t default_database_connections();

}  // namespace notesvc
