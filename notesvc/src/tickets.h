#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A client may bind the ticket it asks for to a secret verifier it keeps:
// it sends the challenge, SHA-256 of the verifier's text in base64url without
// padding (43 characters), and later proves itself with the verifier. Whoever
// merely sees the ticket (in the QR code, say) then cannot collect the token.
bool is_well_formed_challenge(std::string_view text);

// An empty challenge makes a ticket that any holder may collect, as older
// clients expect.
NewTicket create_ticket(Database& db, std::int64_t now, std::int64_t lifetime_seconds,
                        std::string_view challenge = {});

// Waiting for approval and not expired: the approval page may be shown.
bool is_ticket_pending(Database& db, std::string_view ticket, std::int64_t now);

enum class ApprovalResult { kApproved, kNotPending, kAmbiguous };
ApprovalResult approve_ticket(Database& db, std::string_view ticket, std::int64_t user_id,
                              std::int64_t now);

// How many leading characters of a ticket are kept in the clear, so that a
// waiting ticket can be named without the secret: 32 of its 256 bits.
constexpr std::size_t kTicketPrefixLength = 8;

struct PendingTicket {
  std::string prefix;  // the ticket's first kTicketPrefixLength characters
  std::int64_t created_at = 0;
};

// For the machine's owner, who has the database at hand: approves the one
// pending ticket named by its prefix, or, with an empty prefix, the only
// pending ticket. Any local program can ask for QR codes, so when more than
// one could be meant nothing is approved (kAmbiguous) and `waiting` lists
// them, oldest first.
struct LocalApproval {
  ApprovalResult result = ApprovalResult::kNotPending;
  std::vector<PendingTicket> waiting;
};
LocalApproval approve_pending_ticket(Database& db, std::string_view prefix, std::int64_t user_id,
                                     std::int64_t now);

// Counts a wrong password; burns the ticket at kMaxFailedApprovals.
void record_failed_approval(Database& db, std::string_view ticket);

// A verifier for a ticket made with a challenge has at most this many bytes;
// 43 is what clients send.
constexpr std::size_t kMaxVerifierLength = 128;

struct Redemption {
  enum class State { kPending, kIssued, kAlreadyRedeemed, kUnknown };
  State state = State::kUnknown;
  IssuedToken token;  // set for kIssued
};
// Hands out the token of an approved ticket, exactly once. A ticket made with
// a challenge answers only a check carrying its verifier: any other check
// (none, wrong) finds it kUnknown, in whatever state it is, and counts as a
// failed attempt that burns it at kMaxFailedApprovals like wrong passwords.
// `verifier` is ignored for tickets made without a challenge.
Redemption redeem_ticket(Database& db, std::string_view ticket,
                         std::optional<std::string_view> verifier, std::int64_t now,
                         std::int64_t token_lifetime_seconds);

}  // namespace notesvc
