#pragma once

#include <string>
#include <string_view>

namespace notesvc {

// Login tickets and bearer tokens: 256 random bits written as 64 lower-case
// hex digits. Only their SHA-256 hashes are stored.
std::string new_secret();
std::string secret_hash(std::string_view secret);
// True for text shaped like new_secret()'s output; anything else is refused
// before it reaches the database.
bool is_well_formed_secret(std::string_view text);

}  // namespace notesvc
