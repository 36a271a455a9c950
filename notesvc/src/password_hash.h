#pragma once

#include <string>
#include <string_view>

namespace notesvc {

// argon2id with a random salt, in the self-describing "$argon2id$..." form.
std::string hash_password(std::string_view password);
// Constant-time comparison inside libargon2; false for any malformed hash.
bool verify_password(std::string_view password, const std::string& encoded_hash);

}  // namespace notesvc
