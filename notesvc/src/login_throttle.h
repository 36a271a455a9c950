#pragma once

#include <cstdint>
#include <string_view>

#include "database.h"

namespace notesvc {

// Password guessing on the approval page is limited per account name, per
// client address (an IPv6 client by its /64) and per IPv6 /48 block. Tickets
// are free, so a count per ticket would not do.
//
// Each attempt is counted as a failure before its password is checked, in one
// transaction, so parallel posts cannot slip past the limit. The first
// kFreeFailures failures of an account or address cost nothing; the failure
// that reaches the limit and every later one lock the subject for a delay
// that doubles each time, from kFirstDelaySeconds up to kMaxDelaySeconds.
// Attempts while locked are refused without a check and are not counted. A
// right password clears the account's count but not the address's, or one
// account known to an attacker would reset the count between guesses at
// others; a count is forgotten after kFailureMemorySeconds without failures.
//
// The block: a provider hands one site a whole /48, 65,536 /64s, so a guesser
// who holds one could take a fresh /64 for every five guesses. The block's
// count ends that: kFreeBlockFailures (50) failures free, ten addresses'
// worth, so a household or an office whose people mistype now and then on
// many devices is not locked by each other's slips; then the same doubling
// delays. A whole /48 thus gets about as many guesses a day as one address
// (about 100 after its first 50), where it had 65,536 times as many. An IPv4
// address is its own block and is counted once, as an address.
constexpr int kFreeFailures = 5;
constexpr int kFreeBlockFailures = 50;
constexpr std::int64_t kFirstDelaySeconds = 30;
constexpr std::int64_t kMaxDelaySeconds = 15 * 60;
constexpr std::int64_t kFailureMemorySeconds = 24 * 3600;

// The delay that the n-th consecutive failure imposes (0 below the limit of
// `free_failures`).
std::int64_t lock_delay_seconds(std::int64_t failures, std::int64_t free_failures = kFreeFailures);

struct AttemptDecision {
  bool allowed = false;
  std::int64_t retry_after_seconds = 0;  // when refused
};

// Decides whether a password may be checked for `name` from `address` now,
// and if so counts it as a failure up front.
AttemptDecision begin_sign_in_attempt(Database& db, std::string_view name, std::string_view address,
                                      std::int64_t now);

// The password was right: the account starts again with no failures, and
// the address and its block get back the failure counted up front for this
// attempt.
void finish_successful_sign_in(Database& db, std::string_view name, std::string_view address);

// Ticket checks with a wrong verifier (see redeem_ticket), counted apart from
// passwords per address and per block with the same delays. The client that
// holds the verifier never sends a wrong one, so the counts only grow for
// someone who saw the QR code and tries verifiers: kFreeCheckFailures (10)
// per address leaves room for a client confused once or twice; the block
// gets kFreeBlockFailures. While an address is locked its checks are refused
// unseen, so guessing goes no faster than the delays let it.
constexpr int kFreeCheckFailures = 10;

// Both run inside the caller's transaction. True while `address` may not
// have a verifier compared.
bool ticket_checks_locked(Database& db, std::string_view address, std::int64_t now);
void count_failed_ticket_check(Database& db, std::string_view address, std::int64_t now);

}  // namespace notesvc
