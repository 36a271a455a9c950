// Host parsing for the URL parser: domains (via ICU's UTS #46), IPv4, IPv6
// and the opaque hosts of non-special schemes.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ascii.h"
#include "text/percent.h"
#include "text/utf8.h"
#include "url/parts.h"

namespace quorvi::url::parts {
namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

using text::hex_digit_value;
using text::is_ascii_digit;
using text::is_ascii_hex_digit;

bool is_forbidden_host_byte(unsigned char b) {
  switch (b) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied to a domain after decoding, where a remaining "%" is a literal character: "a%25b" has
// become "a%b" and is refused. An opaque host is not decoded, so its own check lets "%" through.
bool is_forbidden_domain_byte(unsigned char b) {
  return is_forbidden_host_byte(b) || b < 0x20 || b == '%' || b == 0x7F;
}

// The views point into `text`, which must outlive them. There is at least one part, even for empty
// text, so callers use back() without a check; "1.2." gives "1", "2" and an empty last part.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values are capped just above what any IPv4 address can hold, so that long
// digit runs cannot overflow.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// Reads one part of an IPv4 address as hex after "0x", as octal after another leading zero, else
// as decimal. "0x10" is 16, "010" is 8, and "08" is nullopt because 8 is no octal digit. A lone
// "0" is too short for either prefix and is read as decimal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_digit_value(c));
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Before the cap the value is at most 2^40 * 16 + 15, which fits in 64 bits. A capped value is
    // still above 2^32, the largest limit in parse_ipv4, so it is refused there.
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone are enough, even where the number is malformed: "a.09" answers true, and
  // parse_ipv4 then rejects it instead of letting it pass as a domain name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Error{std::string(kInvalidIpv4)};
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return Error{std::string(kInvalidIpv4)};
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error{std::string(kInvalidIpv4)};
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Error{std::string(kInvalidIpv4)};
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

// Fills the pieces from the left and notes in `compress` the index of the first piece after "::";
// the pieces from there on are moved to the right end once the input is used up. Without "::"
// exactly eight pieces are needed. The caller has removed the brackets.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  const auto at_end = [&] { return pointer >= input.size(); };

  // A leading colon must be half of "::", so ":1" fails here. The index moves on as well, which
  // makes "::" stand for at least one zero piece.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':' || input.size() < 2) return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (!at_end()) {
    if (piece_index == 8) return std::nullopt;
    // The first colon of an inner "::" was consumed with the piece before it, so a colon found at
    // the start of a piece is the second one. Another "::" fails, since the number of zeros in
    // each would be unknown.
    if (input[pointer] == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !at_end() && is_ascii_hex_digit(input[pointer])) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(input[pointer]));
      ++pointer;
      ++length;
    }
    if (!at_end() && input[pointer] == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // These digits were read as hex; go back and read them again as decimal.
      pointer -= length;
      // Four bytes take two pieces, so index 6 is the last possible start.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[pointer] == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (at_end() || !is_ascii_digit(input[pointer])) return std::nullopt;
        while (!at_end() && is_ascii_digit(input[pointer])) {
          const auto number = static_cast<unsigned>(input[pointer] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two bytes share a piece: "1.2" takes it from 0 to 1 and then to 1 * 256 + 2 = 0x0102,
        // after which the index moves on.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!at_end() && input[pointer] == ':') {
      ++pointer;
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // For "1::2" the pieces are 1, 0, 2 with `compress` 2 and index 3, so one swap exchanges
    // address[7] and address[2], and zeros fill the middle.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written "::".
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    // Strictly longer, so the first of two equal runs stays chosen; starting from 1 leaves a
    // single zero piece written as "0".
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before has already written one colon, so one more makes "::"; at index 0 there
      // is none yet.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xFU;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

struct UidnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using UidnaPtr = std::unique_ptr<UIDNA, UidnaCloser>;

// The URL Standard's UTS #46 settings: CheckBidi, CheckJoiners,
// nontransitional; no STD3 rules, no hyphen or DNS length checks.
const UIDNA* uts46() {
  // Opened once, on first use, and shared by later calls. If that fails it stays null, and
  // domain_to_ascii reports non-ASCII domains as invalid.
  static const UidnaPtr instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UidnaPtr idna(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
    if (U_FAILURE(status)) idna.reset();
    return idna;
  }();
  return instance.get();
}

// Error bits that the Standard's settings (CheckHyphens and VerifyDnsLength
// off) do not count as failures.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An ASCII domain is only lower-cased: "xn--" labels are taken as they are,
// valid Punycode or not, as browsers do.
bool needs_uts46(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_uts46(domain)) {
    result = text::ascii_lower(domain);
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return Error{std::string(kInvalidIdn)};
    result.resize(domain.size() * 4 + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info{};
      // ICU checks this field and refuses the call when it is not set.
      info.size = static_cast<int16_t>(sizeof info);
      const std::int32_t length = uidna_nameToASCII_UTF8(
          idna, domain.data(), static_cast<std::int32_t>(domain.size()), result.data(),
          static_cast<std::int32_t>(result.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        result.resize(static_cast<std::size_t>(length) + 1);
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) {
        return Error{std::string(kInvalidIdn)};
      }
      result.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  // These checks follow the conversion because it can change what they see: a domain made of a
  // soft hyphen alone maps to nothing, and full-width characters can map to forbidden ASCII ones.
  if (result.empty()) return Error{"empty host"};
  for (char c : result) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return Error{std::string(kInvalidDomainCharacter)};
    }
  }
  return result;
}

}  // namespace

// Brackets are tested first, so IPv6 literals work for opaque hosts too. An opaque host is neither
// decoded nor lower-cased and may be empty; a domain is decoded, repaired, converted and then
// tested for IPv4, in that order.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Error{std::string(kInvalidIpv6)};
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Error{std::string(kInvalidIpv6)};
    return serialize_ipv6(*address);
  }
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
        return Error{std::string(kInvalidDomainCharacter)};
      }
    }
    return percent_encode(input, EncodeSet::c0_control);
  }
  // Escapes are decoded before the repair since they can spell out UTF-8, valid or not: "%C3%A9"
  // becomes one character, "%FF" becomes U+FFFD.
  const std::string domain = text::utf8_lossy(text::percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // Tested on the converted name, so other spellings count as well: "0X7F.1" has become "0x7f.1"
  // and is read as the numbers 127 and 1.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace quorvi::url::parts
