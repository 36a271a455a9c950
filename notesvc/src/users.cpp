/*
 * Creates user accounts and looks them up by id or name. add_user runs its checks before it hashes
 * the password and inserts the row, so rejected input writes nothing. Input that breaks a rule or
 * a name already taken ends in UserError, while other database failures pass through unchanged.
 * Lookups return nullopt when no row matches, and the password hash has a query of its own, so a
 * User never carries it.
 */
#include "users.h"

#include <algorithm>

#include "password_hash.h"
#include "utf8.h"

namespace notesvc {
namespace {

constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMaxNicknameBytes = 64;
constexpr std::size_t kMaxAvatarUrlBytes = 2048;

// Spelling out the ASCII ranges keeps the result independent of the locale. The separate empty
// test is needed because all_of is true for an empty name.
void check_name(std::string_view name) {
  const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
  if (name.empty() || name.size() > kMaxNameBytes || !allowed) {
    throw UserError("a user name is 1 to 64 characters from A-Z, a-z, 0-9, '_', '-' and '.'");
  }
}

void check_nickname(std::string_view nickname) {
  // Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
  // below 0x20 and every non-ASCII nickname would be refused.
  const bool has_control = std::any_of(nickname.begin(), nickname.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (nickname.empty() || nickname.size() > kMaxNicknameBytes || !is_valid_utf8(nickname) ||
      has_control) {
    throw UserError("a nickname is 1 to 64 bytes of UTF-8 text without control characters");
  }
}

void check_avatar_url(std::string_view url) {
  if (url.empty()) return;
  const bool web = url.starts_with("https://") || url.starts_with("http://");
  const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // These bounds shut out control bytes, the space, DEL and all non-ASCII bytes, so such
    // characters must arrive percent-encoded.
    return b <= 0x20 || b >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\';
  });
  if (!web || !clean || url.size() > kMaxAvatarUrlBytes) {
    throw UserError("an avatar URL is an http:// or https:// address without spaces or quotes");
  }
}

void check_password(std::string_view password) {
  if (password.size() < kMinPasswordBytes || password.size() > kMaxPasswordBytes) {
    throw UserError("a password is 8 to 1024 bytes long");
  }
}

// Reads columns by position: both User queries must select id, name, nickname and avatar_url in
// this order.
User read_user(const Statement& stmt) {
  return User{stmt.column_int(0), stmt.column_text(1), stmt.column_text(2), stmt.column_text(3)};
}

}  // namespace

std::int64_t add_user(Database& db, const NewUser& user, std::int64_t now) {
  check_name(user.name);
  const std::string nickname = user.nickname.empty() ? user.name : user.nickname;
  check_nickname(nickname);
  check_avatar_url(user.avatar_url);
  check_password(user.password);
  // Spares the hashing for a name already taken, but cannot rule out a concurrent insert, which
  // the catch below handles.
  if (find_user_by_name(db, user.name)) {
    throw UserError("a user named '" + user.name + "' already exists");
  }
  const std::string hash = hash_password(user.password);
  auto stmt = db.prepare(
      "INSERT INTO users (name, nickname, avatar_url, password_hash, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
  stmt.bind(1, user.name).bind(2, nickname).bind(3, user.avatar_url).bind(4, hash).bind(5, now);
  std::int64_t id = 0;
  try {
    if (!stmt.step()) throw DatabaseError("the new user has no id");
    id = stmt.column_int(0);
    stmt.run();
  } catch (const DatabaseError&) {
    // Lost a race with another add-user of the same name.
    if (find_user_by_name(db, user.name)) {
      throw UserError("a user named '" + user.name + "' already exists");
    }
    throw;
  }
  return id;
}

std::optional<User> find_user_by_id(Database& db, std::int64_t id) {
  auto stmt = db.prepare("SELECT id, name, nickname, avatar_url FROM users WHERE id = ?1");
  stmt.bind(1, id);
  if (!stmt.step()) return std::nullopt;
  return read_user(stmt);
}

std::optional<User> find_user_by_name(Database& db, std::string_view name) {
  auto stmt = db.prepare("SELECT id, name, nickname, avatar_url FROM users WHERE name = ?1");
  stmt.bind(1, name);
  if (!stmt.step()) return std::nullopt;
  return read_user(stmt);
}

std::optional<PasswordRecord> find_password_record(Database& db, std::string_view name) {
  auto stmt = db.prepare("SELECT id, password_hash FROM users WHERE name = ?1");
  stmt.bind(1, name);
  if (!stmt.step()) return std::nullopt;
  return PasswordRecord{stmt.column_int(0), stmt.column_text(1)};
}

}  // namespace notesvc
