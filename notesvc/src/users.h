#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "database.h"

namespace notesvc {

struct User {
  std::int64_t id = 0;
  std::string name;
  std::string nickname;
  std::string avatar_url;  // empty when the user has none
};

struct NewUser {
  std::string name;
  std::string nickname;  // the name when empty
  std::string avatar_url;
  std::string password;
};

// A user that cannot be made as asked; the message is for the machine's owner.
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr std::size_t kMinPasswordBytes = 8;
constexpr std::size_t kMaxPasswordBytes = 1024;

// Validates, hashes the password and stores the user; returns the new id.
std::int64_t add_user(Database& db, const NewUser& user, std::int64_t now);

std::optional<User> find_user_by_id(Database& db, std::int64_t id);
std::optional<User> find_user_by_name(Database& db, std::string_view name);

struct PasswordRecord {
  std::int64_t user_id = 0;
  std::string password_hash;
};
std::optional<PasswordRecord> find_password_record(Database& db, std::string_view name);

}  // namespace notesvc
