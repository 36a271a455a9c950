#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database.h"

namespace notesvc {

struct IssuedToken {
  std::string token;  // handed out once, never stored
  std::int64_t expires_at = 0;
};

// Issues a bearer token for the user; stores only its hash. Also drops
// tokens that have expired.
IssuedToken issue_token(Database& db, std::int64_t user_id, std::int64_t now,
                        std::int64_t lifetime_seconds);

// The user a token belongs to, while it is still valid.
std::optional<std::int64_t> user_for_token(Database& db, std::string_view token, std::int64_t now);

// Ends the token's session: it is refused from the next request on, by every
// instance on the database (none keeps tokens of its own). Unknown, expired
// and already revoked tokens are fine and change nothing.
void revoke_token(Database& db, std::string_view token);

}  // namespace notesvc
