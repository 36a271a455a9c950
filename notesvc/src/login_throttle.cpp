#include "login_throttle.h"

#include <algorithm>
#include <array>
#include <string>

#include "client_address.h"

namespace notesvc {
namespace {

// No user name is longer than this, so longer names can share one count.
constexpr std::size_t kMaxNameKeyBytes = 65;

std::string account_key(std::string_view name) {
  return "name:" + std::string(name.substr(0, kMaxNameKeyBytes));
}

// One subscriber commonly holds a whole IPv6 /64, so that is what one count covers.
std::string address_key(std::string_view address) { return "addr:" + address_group(address); }

}  // namespace

std::int64_t lock_delay_seconds(std::int64_t failures) {
  if (failures < kFreeFailures) return 0;
  std::int64_t delay = kFirstDelaySeconds;
  for (std::int64_t n = kFreeFailures; n < failures && delay < kMaxDelaySeconds; ++n) delay *= 2;
  return std::min(delay, kMaxDelaySeconds);
}

AttemptDecision begin_sign_in_attempt(Database& db, std::string_view name, std::string_view address,
                                      std::int64_t now) {
  const std::array<std::string, 2> subjects = {account_key(name), address_key(address)};
  Transaction tx(db);
  db.prepare("DELETE FROM login_failures WHERE last_failure_at <= ?1 AND locked_until <= ?2")
      .bind(1, now - kFailureMemorySeconds)
      .bind(2, now)
      .run();
  std::int64_t locked_until = 0;
  for (const auto& subject : subjects) {
    auto stmt = db.prepare("SELECT locked_until FROM login_failures WHERE subject = ?1");
    stmt.bind(1, subject);
    if (stmt.step()) locked_until = std::max(locked_until, stmt.column_int(0));
  }
  if (locked_until > now) return {false, locked_until - now};
  for (const auto& subject : subjects) {
    auto stmt = db.prepare(
        "INSERT INTO login_failures (subject, failures, last_failure_at, locked_until) "
        "VALUES (?1, 1, ?2, 0) ON CONFLICT (subject) DO UPDATE SET "
        "failures = login_failures.failures + 1, last_failure_at = ?2 RETURNING failures");
    stmt.bind(1, subject).bind(2, now);
    if (!stmt.step()) throw DatabaseError("cannot count a sign-in attempt");
    const std::int64_t delay = lock_delay_seconds(stmt.column_int(0));
    stmt.run();  // done with it before the next write on this connection
    if (delay > 0) {
      db.prepare("UPDATE login_failures SET locked_until = ?1 WHERE subject = ?2")
          .bind(1, now + delay)
          .bind(2, subject)
          .run();
    }
  }
  tx.commit();
  return {true, 0};
}

void finish_successful_sign_in(Database& db, std::string_view name, std::string_view address) {
  Transaction tx(db);
  db.prepare("DELETE FROM login_failures WHERE subject = ?1").bind(1, account_key(name)).run();
  // The attempt was allowed, so any lock on the address had run out before it;
  // a lock now in place is the one this attempt's own count set.
  db.prepare(
        "UPDATE login_failures SET failures = failures - 1, locked_until = 0 "
        "WHERE subject = ?1 AND failures > 0")
      .bind(1, address_key(address))
      .run();
  tx.commit();
}

}  // namespace notesvc
