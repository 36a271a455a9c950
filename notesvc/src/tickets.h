#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database.h"
#include "tokens.h"

namespace notesvc {

// A login ticket lives from the QR code until the client collects its token:
// pending -> approved (by a signed-in user) -> redeemed (token handed out once).
// Unknown, expired and burned tickets all look the same from outside.

struct NewTicket {
  std::string ticket;  // handed out once, stored only as a hash
  std::int64_t expires_at = 0;
};

// Wrong passwords allowed on one ticket's approval page before it is burned.
constexpr int kMaxFailedApprovals = 5;
// After approval the client still has this long to collect its token, even
// if the ticket's own lifetime runs out in the meantime.
constexpr std::int64_t kRedeemGraceSeconds = 120;

NewTicket create_ticket(Database& db, std::int64_t now, std::int64_t lifetime_seconds);

// Waiting for approval and not expired: the approval page may be shown.
bool is_ticket_pending(Database& db, std::string_view ticket, std::int64_t now);

enum class ApprovalResult { kApproved, kNotPending };
ApprovalResult approve_ticket(Database& db, std::string_view ticket, std::int64_t user_id,
                              std::int64_t now);

// Approves the newest pending ticket, for the machine's owner who has the
// database at hand but no way to read the QR code shown on the same screen.
ApprovalResult approve_latest_ticket(Database& db, std::int64_t user_id, std::int64_t now);

// Counts a wrong password; burns the ticket at kMaxFailedApprovals.
void record_failed_approval(Database& db, std::string_view ticket);

struct Redemption {
  enum class State { kPending, kIssued, kAlreadyRedeemed, kUnknown };
  State state = State::kUnknown;
  IssuedToken token;  // set for kIssued
};
// Hands out the token of an approved ticket, exactly once.
Redemption redeem_ticket(Database& db, std::string_view ticket, std::int64_t now,
                         std::int64_t token_lifetime_seconds);

}  // namespace notesvc
