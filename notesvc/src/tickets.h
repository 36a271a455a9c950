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

// Waiting for approval and not expired: the QR image may be shown.
bool is_ticket_pending(Database& db, std::string_view ticket, std::int64_t now);

// Not expired, approved or not: the approval form may be shown. Whoever saw
// the QR code may have approved it first with an account of their own; the
// owner signing in on the form then learns so (kApprovedByOther).
bool is_ticket_live(Database& db, std::string_view ticket, std::int64_t now);

// kApprovedByOther: the ticket is live and was approved by another account
// (which is never named); the same account approving again gets kNotPending.
enum class ApprovalResult { kApproved, kNotPending, kAmbiguous, kApprovedByOther };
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

// Counts a wrong password on a pending ticket; burns it at
// kMaxFailedApprovals. An approved ticket is not touched: its approval is no
// longer at stake.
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
// (none, wrong) finds it kUnknown, in whatever state it is. Whoever saw the
// QR code can send such checks, so they must not cost the holder the
// approval: a wrong check of a pending ticket counts towards burning it at
// kMaxFailedApprovals like wrong passwords (the client then asks for a new
// code, nothing is lost yet), one of an approved ticket never burns it. Both
// count against the client `address` (see count_failed_ticket_check); while
// that address is locked its checks find every such ticket kUnknown without
// a comparison. `verifier` is ignored for tickets made without a challenge.
Redemption redeem_ticket(Database& db, std::string_view ticket,
                         std::optional<std::string_view> verifier, std::string_view address,
                         std::int64_t now, std::int64_t token_lifetime_seconds);

}  // namespace notesvc
