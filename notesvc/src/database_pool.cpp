/*
 * Lends out database connections, opening new ones only when none is idle and the limit is not
 * reached. A lease hands its connection back on destruction, which wakes one waiter. The mutex
 * guards the idle list and the count of connections made, which includes those lent out or still
 * being opened.
 */
#include "database_pool.h"

#include <algorithm>
#include <string>
#include <thread>

namespace notesvc {

DatabaseLease::~DatabaseLease() { pool_.give_back(std::move(*db_)); }

DatabasePool::DatabasePool(Database first, Opener open_more, std::size_t size,
                           std::chrono::milliseconds lease_wait)
    // Without an opener the pool is its first connection only.
    : size_(open_more ? std::max<std::size_t>(size, 1) : 1),
      lease_wait_(lease_wait),
      open_more_(std::move(open_more)) {
  idle_.push_back(std::move(first));
  made_ = 1;
}

DatabaseLease DatabasePool::lease() {
  std::unique_lock lock(mutex_);
  if (!given_back_.wait_for(lock, lease_wait_,
                            [this] { return !idle_.empty() || made_ < size_; })) {
    throw DatabaseBusy("no database connection came free within " +
                       std::to_string(lease_wait_.count()) + " ms");
  }
  if (!idle_.empty()) {
    Database db = std::move(idle_.back());
    idle_.pop_back();
    return DatabaseLease(*this, std::move(db));
  }
  // Claims the place before unlocking; otherwise two callers could both see 3 of 4 made and open a
  // fifth.
  ++made_;
  lock.unlock();
  // Connecting takes a while: other requests go on meanwhile.
  try {
    return DatabaseLease(*this, open_more_());
  } catch (...) {
    // Gives the claimed place back, so a waiter can try to connect instead.
    lock.lock();
    --made_;
    given_back_.notify_one();
    throw;
  }
}

void DatabasePool::give_back(Database db) {
  {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(db));
  }
  given_back_.notify_one();
}

std::size_t default_database_connections() {
  const std::size_t threads = std::max(1U, std::thread::hardware_concurrency());
  // 1 thread gives 4, 8 give 16, 64 give 32.
  return std::clamp<std::size_t>(2 * threads, 4, 32);
}

}  // namespace notesvc
