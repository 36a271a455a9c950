/*
 * Carries a login ticket through its life in the tickets table: created, approved for a user, then
 * redeemed once for a token. A null approved_user_id marks a waiting ticket; redemption sets a
 * flag and keeps the row, so a repeat can be told from an unknown ticket. Lookups by ticket go
 * through its hash, and a row counts as expired once expires_at is at or below the caller's `now`.
 * Public functions that write do so inside one Transaction and commit at the end, while the
 * helpers rely on the caller's.
 */
#include "tickets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "login_throttle.h"
#include "secrets.h"

namespace notesvc {
namespace {

constexpr std::size_t kChallengeLength = 43;  // 32 bytes in base64url, unpadded

bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// base64url (no padding) of the verifier's SHA-256: what the client sent as
// the challenge when it asked for the ticket.
std::string challenge_of(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr) !=
      1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::uint32_t bits = 0;
  int pending = 0;
  for (unsigned int i = 0; i < size; ++i) {
    // At most 4 bits are left over from the previous byte, so pending peaks at 12 and older bits
    // shifted out of the top no longer matter. Bytes ff 00 first give 63 ("_") with 2 bits left,
    // then 48 ("w") with 4 left.
    bits = (bits << 8) | digest[i];
    pending += 8;
    while (pending >= 6) {
      pending -= 6;
      text.push_back(kAlphabet[(bits >> pending) & 0x3f]);
    }
  }
  // 256 bits are 42 full characters and 4 bits over; those are padded with two zero bits to make
  // the 43rd, matching kChallengeLength.
  if (pending > 0) text.push_back(kAlphabet[(bits << (6 - pending)) & 0x3f]);
  return text;
}

// Compared in constant time: how long a wrong verifier takes tells nothing
// about how much of it was right.
bool verifier_matches(std::optional<std::string_view> verifier, const std::string& challenge) {
  // A missing or overlong verifier fails before any hashing, which bounds the work one request can
  // cause.
  if (!verifier || verifier->size() > kMaxVerifierLength) return false;
  const std::string expected = challenge_of(*verifier);
  // The sizes must agree first, because CRYPTO_memcmp reads challenge.size() bytes from both
  // sides.
  return expected.size() == challenge.size() &&
         CRYPTO_memcmp(expected.data(), challenge.data(), challenge.size()) == 0;
}

// One more failed attempt on the ticket; a pending one is burned at the
// limit, an approved one never (its holder must still be able to collect).
// Part of the caller's transaction.
void count_failed_attempt(Database& db, const std::string& hash) {
  db.prepare("UPDATE tickets SET failed_attempts = failed_attempts + 1 WHERE ticket_hash = ?1")
      .bind(1, hash)
      .run();
  // Runs after the increment, so the attempt that reaches the limit removes the ticket at once.
  db.prepare(
        "DELETE FROM tickets WHERE ticket_hash = ?1 AND failed_attempts >= ?2 "
        "AND approved_user_id IS NULL")
      .bind(1, hash)
      .bind(2, kMaxFailedApprovals)
      .run();
}

}  // namespace

// Empty text is refused too, although a ticket without a challenge is stored with an empty one.
bool is_well_formed_challenge(std::string_view text) {
  return text.size() == kChallengeLength &&
         std::all_of(text.begin(), text.end(), is_base64url_char);
}

NewTicket create_ticket(Database& db, std::int64_t now, std::int64_t lifetime_seconds,
                        std::string_view challenge) {
  Transaction tx(db);
  // Anyone may ask for a QR code, so old tickets are cleared as new ones come.
  db.prepare("DELETE FROM tickets WHERE expires_at <= ?1").bind(1, now).run();
  // The returned struct holds the full ticket; the row gets just its hash and a short prefix. With
  // now 1000 and a lifetime of 300 it is live through 1299 and expired at 1300.
  NewTicket ticket{new_secret(), now + lifetime_seconds};
  db.prepare(
        "INSERT INTO tickets (ticket_hash, created_at, expires_at, ticket_prefix, challenge) "
        "VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind(1, secret_hash(ticket.ticket))
      .bind(2, now)
      .bind(3, ticket.expires_at)
      .bind(4, std::string_view(ticket.ticket).substr(0, kTicketPrefixLength))
      .bind(5, challenge)
      .run();
  tx.commit();
  return ticket;
}

// Unknown, malformed, expired and approved tickets all give false. The answer may be outdated by
// the time it is used, so approve_ticket makes the same checks itself.
bool is_ticket_pending(Database& db, std::string_view ticket, std::int64_t now) {
  if (!is_well_formed_secret(ticket)) return false;
  auto stmt = db.prepare(
      "SELECT 1 FROM tickets WHERE ticket_hash = ?1 AND expires_at > ?2 "
      "AND approved_user_id IS NULL");
  stmt.bind(1, secret_hash(ticket)).bind(2, now);
  return stmt.step();
}

// Approved and even redeemed tickets count as live until they expire.
bool is_ticket_live(Database& db, std::string_view ticket, std::int64_t now) {
  if (!is_well_formed_secret(ticket)) return false;
  auto stmt = db.prepare("SELECT 1 FROM tickets WHERE ticket_hash = ?1 AND expires_at > ?2");
  stmt.bind(1, secret_hash(ticket)).bind(2, now);
  return stmt.step();
}

ApprovalResult approve_ticket(Database& db, std::string_view ticket, std::int64_t user_id,
                              std::int64_t now) {
  if (!is_well_formed_secret(ticket)) return ApprovalResult::kNotPending;
  const std::string hash = secret_hash(ticket);
  Transaction tx(db);
  auto stmt =
      db.prepare("SELECT approved_user_id FROM tickets WHERE ticket_hash = ?1 AND expires_at > ?2");
  stmt.bind(1, hash).bind(2, now);
  if (!stmt.step()) return ApprovalResult::kNotPending;
  // A second approval by the same user reports kNotPending; only a different user's gets
  // kApprovedByOther. Neither changes the row.
  if (!stmt.column_is_null(0)) {
    return stmt.column_int(0) == user_id ? ApprovalResult::kNotPending
                                         : ApprovalResult::kApprovedByOther;
  }
  stmt.run();  // done with it before the write on this connection
  // Approval can extend the expiry but never shorten it, leaving the client time to collect. If
  // the grace were 60 and now 1000, an expiry of 1010 would become 1060 and one of 1200 would
  // stay.
  db.prepare(
        "UPDATE tickets SET approved_user_id = ?1, expires_at = CASE WHEN expires_at > ?2 THEN "
        "expires_at ELSE ?2 END "
        "WHERE ticket_hash = ?3")
      .bind(1, user_id)
      .bind(2, now + kRedeemGraceSeconds)
      .bind(3, hash)
      .run();
  tx.commit();
  return ApprovalResult::kApproved;
}

namespace {

// The update does not check that the ticket is still waiting, so the caller must have selected it
// as such in the same transaction.
void approve_by_hash(Database& db, const std::string& hash, std::int64_t user_id,
                     std::int64_t now) {
  db.prepare(
        "UPDATE tickets SET approved_user_id = ?1, expires_at = CASE WHEN expires_at > ?2 THEN "
        "expires_at ELSE ?2 END "
        "WHERE ticket_hash = ?3")
      .bind(1, user_id)
      .bind(2, now + kRedeemGraceSeconds)
      .bind(3, hash)
      .run();
}

}  // namespace

LocalApproval approve_pending_ticket(Database& db, std::string_view prefix, std::int64_t user_id,
                                     std::int64_t now) {
  Transaction tx(db);
  // Tickets made before prefixes were kept have an empty one and are never
  // matched by a prefix; they expire within minutes.
  auto stmt = db.prepare(
      "SELECT ticket_hash, ticket_prefix, created_at FROM tickets WHERE expires_at > ?1 "
      "AND approved_user_id IS NULL AND (ticket_prefix = ?2 OR ?2 = '') "
      "ORDER BY created_at, ticket_prefix");
  stmt.bind(1, now).bind(2, prefix);
  std::vector<std::string> hashes;
  LocalApproval approval;
  while (stmt.step()) {
    hashes.push_back(stmt.column_text(0));
    approval.waiting.push_back({stmt.column_text(1), stmt.column_int(2)});
  }
  // With several matches nothing is approved, and the filled waiting list lets the caller show the
  // choices. A single match is approved and also stays in that list.
  if (hashes.size() > 1) {
    approval.result = ApprovalResult::kAmbiguous;
    return approval;
  }
  if (hashes.empty()) return approval;
  approve_by_hash(db, hashes.front(), user_id, now);
  tx.commit();
  approval.result = ApprovalResult::kApproved;
  return approval;
}

void record_failed_approval(Database& db, std::string_view ticket) {
  if (!is_well_formed_secret(ticket)) return;
  const std::string hash = secret_hash(ticket);
  Transaction tx(db);
  // Unlike count_failed_attempt, this leaves an approved ticket's counter alone.
  db.prepare(
        "UPDATE tickets SET failed_attempts = failed_attempts + 1 "
        "WHERE ticket_hash = ?1 AND approved_user_id IS NULL")
      .bind(1, hash)
      .run();
  db.prepare(
        "DELETE FROM tickets WHERE ticket_hash = ?1 AND failed_attempts >= ?2 "
        "AND approved_user_id IS NULL")
      .bind(1, hash)
      .bind(2, kMaxFailedApprovals)
      .run();
  tx.commit();
}

Redemption redeem_ticket(Database& db, std::string_view ticket,
                         std::optional<std::string_view> verifier, std::string_view address,
                         std::int64_t now, std::int64_t token_lifetime_seconds) {
  if (!is_well_formed_secret(ticket)) return {};
  const std::string hash = secret_hash(ticket);
  Transaction tx(db);
  auto stmt = db.prepare(
      "SELECT approved_user_id, redeemed, challenge FROM tickets "
      "WHERE ticket_hash = ?1 AND expires_at > ?2");
  stmt.bind(1, hash).bind(2, now);
  if (!stmt.step()) return {};
  const bool approved = !stmt.column_is_null(0);
  const bool redeemed = stmt.column_int(1) != 0;
  // Has no meaning while approved_user_id is null; it is used only after the approved check below.
  const std::int64_t user_id = stmt.column_int(0);
  const std::string challenge = stmt.column_text(2);
  stmt.run();  // done with it before the writes on this connection
  // The verifier is checked before the state is reported, so a caller without it cannot learn
  // whether the ticket is pending or redeemed. A locked address is turned away before its attempt
  // is counted.
  if (!challenge.empty()) {
    if (ticket_checks_locked(db, address, now)) return {};
    if (!verifier_matches(verifier, challenge)) {
      count_failed_ticket_check(db, address, now);
      count_failed_attempt(db, hash);
      // The failure has to be committed although the redemption is refused, or both counters would
      // lose it.
      tx.commit();
      return {};
    }
  }
  if (!approved) return {Redemption::State::kPending, {}};
  if (redeemed) return {Redemption::State::kAlreadyRedeemed, {}};
  // The flag and the token are committed together, so a ticket is not used up without its token
  // being stored.
  db.prepare("UPDATE tickets SET redeemed = 1 WHERE ticket_hash = ?1").bind(1, hash).run();
  Redemption redemption{Redemption::State::kIssued,
                        issue_token(db, user_id, now, token_lifetime_seconds)};
  tx.commit();
  return redemption;
}

}  // namespace notesvc
