/*
 * Keeps bearer tokens as database rows found by hash: issuing returns the plain token once, while
 * lookup and revocation hash the presented token again to find its row.
 */
#include "tokens.h"

#include "secrets.h"

namespace notesvc {

IssuedToken issue_token(Database& db, std::int64_t user_id, std::int64_t now,
                        std::int64_t lifetime_seconds) {
  db.prepare("DELETE FROM tokens WHERE expires_at <= ?1").bind(1, now).run();
  IssuedToken issued{new_secret(), now + lifetime_seconds};
  db.prepare(
        "INSERT INTO tokens (token_hash, user_id, created_at, expires_at) "
        "VALUES (?1, ?2, ?3, ?4)")
      .bind(1, secret_hash(issued.token))
      .bind(2, user_id)
      .bind(3, now)
      .bind(4, issued.expires_at)
      .run();
  return issued;
}

std::optional<std::int64_t> user_for_token(Database& db, std::string_view token, std::int64_t now) {
  if (!is_well_formed_secret(token)) return std::nullopt;
  // Expiry is tested here too, because expired rows stay until the next issue. A token issued at
  // 1000 for 60 seconds works at 1059 and is refused at 1060.
  auto stmt = db.prepare("SELECT user_id FROM tokens WHERE token_hash = ?1 AND expires_at > ?2");
  stmt.bind(1, secret_hash(token)).bind(2, now);
  if (!stmt.step()) return std::nullopt;
  return stmt.column_int(0);
}

void revoke_token(Database& db, std::string_view token) {
  if (!is_well_formed_secret(token)) return;
  db.prepare("DELETE FROM tokens WHERE token_hash = ?1").bind(1, secret_hash(token)).run();
}

}  // namespace notesvc
