/*
 * Makes random secrets, hashes text with SHA-256 and checks the form of a secret; what new_secret
 * returns passes is_well_formed_secret, since both rest on kSecretBytes and lowercase hex.
 */
#include "secrets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace notesvc {
namespace {

constexpr std::size_t kSecretBytes = 32;

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: byte 0xa7 becomes "a7".
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return hex;
}

}  // namespace

std::string new_secret() {
  std::array<unsigned char, kSecretBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the system's random source failed");
  }
  return to_hex(bytes.data(), bytes.size());
}

std::string secret_hash(std::string_view secret) {
  // The buffer has room for OpenSSL's largest digest; size comes back as 32 for SHA-256, so the
  // result has 64 characters.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(secret.data(), secret.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return to_hex(digest.data(), size);
}

bool is_well_formed_secret(std::string_view text) {
  // Two hex digits per byte make 64 characters; uppercase letters are refused below, as to_hex
  // never writes them.
  if (text.size() != kSecretBytes * 2) return false;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = c >= 'a' && c <= 'f';
    if (!digit && !letter) return false;
  }
  return true;
}

}  // namespace notesvc
