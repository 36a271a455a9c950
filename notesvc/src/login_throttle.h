#pragma once

#include <cstdint>
#include <string_view>

#include "database.h"

namespace notesvc {

// Password guessing on the approval page is limited per account name and per
// client address (an IPv6 client by its /64). Tickets are free, so a count
// per ticket would not do.
//
// Each attempt is counted as a failure before its password is checked, in one
// transaction, so parallel posts cannot slip past the limit. The first
// kFreeFailures failures cost nothing; the failure that reaches the limit and
// every later one lock the subject for a delay that doubles each time, from
// kFirstDelaySeconds up to kMaxDelaySeconds. Attempts while locked are refused
// without a check and are not counted. A right password clears the account's
// count but not the address's, or one account known to an attacker would
// reset the count between guesses at others; a count is forgotten after
// kFailureMemorySeconds without failures.
constexpr int kFreeFailures = 5;
constexpr std::int64_t kFirstDelaySeconds = 30;
constexpr std::int64_t kMaxDelaySeconds = 15 * 60;
constexpr std::int64_t kFailureMemorySeconds = 24 * 3600;

// The delay that the n-th consecutive failure imposes (0 below the limit).
std::int64_t lock_delay_seconds(std::int64_t failures);

struct AttemptDecision {
  bool allowed = false;
  std::int64_t retry_after_seconds = 0;  // when refused
};

// Decides whether a password may be checked for `name` from `address` now,
// and if so counts it as a failure up front.
AttemptDecision begin_sign_in_attempt(Database& db, std::string_view name, std::string_view address,
                                      std::int64_t now);

// The password was right: the account starts again with no failures, and
// the address gets back the failure counted up front for this attempt.
void finish_successful_sign_in(Database& db, std::string_view name, std::string_view address);

}  // namespace notesvc
