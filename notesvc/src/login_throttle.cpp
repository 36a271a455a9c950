#include "login_throttle.h"

#include <algorithm>
#include <string>
#include <vector>

#include "client_address.h"

namespace notesvc {
namespace {

// No user name is longer than this, so longer names can share one count.
constexpr std::size_t kMaxNameKeyBytes = 65;

// One count: its key in login_failures and the failures it lets pass free.
struct Subject {
  std::string key;
  std::int64_t free_failures = kFreeFailures;
};

std::string account_key(std::string_view name) {
  return "name:" + std::string(name.substr(0, kMaxNameKeyBytes));
}

// The address (an IPv6 client by its /64) and, where it is wider, its /48
// block, under keys that start with `kind`.
std::vector<Subject> address_subjects(std::string_view address, const std::string& kind,
                                      std::int64_t free_failures) {
  const std::string group = address_group(address);
  std::vector<Subject> subjects = {{kind + "addr:" + group, free_failures}};
  const std::string block = address_block(address);
  if (block != group) subjects.push_back({kind + "block:" + block, kFreeBlockFailures});
  return subjects;
}

std::vector<Subject> sign_in_subjects(std::string_view name, std::string_view address) {
  std::vector<Subject> subjects = address_subjects(address, "", kFreeFailures);
  subjects.insert(subjects.begin(), Subject{account_key(name), kFreeFailures});
  return subjects;
}

std::vector<Subject> check_subjects(std::string_view address) {
  return address_subjects(address, "check-", kFreeCheckFailures);
}

void forget_old_failures(Database& db, std::int64_t now) {
  db.prepare("DELETE FROM login_failures WHERE last_failure_at <= ?1 AND locked_until <= ?2")
      .bind(1, now - kFailureMemorySeconds)
      .bind(2, now)
      .run();
}

std::int64_t locked_until(Database& db, const std::vector<Subject>& subjects) {
  std::int64_t until = 0;
  for (const Subject& subject : subjects) {
    auto stmt = db.prepare("SELECT locked_until FROM login_failures WHERE subject = ?1");
    stmt.bind(1, subject.key);
    if (stmt.step()) until = std::max(until, stmt.column_int(0));
  }
  return until;
}

void count_failure(Database& db, const std::vector<Subject>& subjects, std::int64_t now) {
  for (const Subject& subject : subjects) {
    auto stmt = db.prepare(
        "INSERT INTO login_failures (subject, failures, last_failure_at, locked_until) "
        "VALUES (?1, 1, ?2, 0) ON CONFLICT (subject) DO UPDATE SET "
        "failures = login_failures.failures + 1, last_failure_at = ?2 RETURNING failures");
    stmt.bind(1, subject.key).bind(2, now);
    if (!stmt.step()) throw DatabaseError("cannot count a sign-in attempt");
    const std::int64_t delay = lock_delay_seconds(stmt.column_int(0), subject.free_failures);
    stmt.run();  // done with it before the next write on this connection
    if (delay > 0) {
      db.prepare("UPDATE login_failures SET locked_until = ?1 WHERE subject = ?2")
          .bind(1, now + delay)
          .bind(2, subject.key)
          .run();
    }
  }
}

}  // namespace

std::int64_t lock_delay_seconds(std::int64_t failures, std::int64_t free_failures) {
  if (failures < free_failures) return 0;
  std::int64_t delay = kFirstDelaySeconds;
  for (std::int64_t n = free_failures; n < failures && delay < kMaxDelaySeconds; ++n) delay *= 2;
  return std::min(delay, kMaxDelaySeconds);
}

AttemptDecision begin_sign_in_attempt(Database& db, std::string_view name, std::string_view address,
                                      std::int64_t now) {
  const std::vector<Subject> subjects = sign_in_subjects(name, address);
  Transaction tx(db);
  forget_old_failures(db, now);
  const std::int64_t until = locked_until(db, subjects);
  if (until > now) return {false, until - now};
  count_failure(db, subjects, now);
  tx.commit();
  return {true, 0};
}

void finish_successful_sign_in(Database& db, std::string_view name, std::string_view address) {
  Transaction tx(db);
  db.prepare("DELETE FROM login_failures WHERE subject = ?1").bind(1, account_key(name)).run();
  // The attempt was allowed, so any lock on the address had run out before it;
  // a lock now in place is the one this attempt's own count set.
  for (const Subject& subject : address_subjects(address, "", kFreeFailures)) {
    db.prepare(
          "UPDATE login_failures SET failures = failures - 1, locked_until = 0 "
          "WHERE subject = ?1 AND failures > 0")
        .bind(1, subject.key)
        .run();
  }
  tx.commit();
}

bool ticket_checks_locked(Database& db, std::string_view address, std::int64_t now) {
  return locked_until(db, check_subjects(address)) > now;
}

void count_failed_ticket_check(Database& db, std::string_view address, std::int64_t now) {
  forget_old_failures(db, now);
  count_failure(db, check_subjects(address), now);
}

}  // namespace notesvc
