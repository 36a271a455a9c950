/*
 * Picks a content type from leading bytes, from a file name, or from both. choose_content_type
 * joins the two: it asks recognise_content first, which walks the signature table in order and
 * then tries the text formats, and it turns to the name table when the bytes tell nothing. Names
 * ending in ".svg" skip the byte tests. The tables are constant and the returned views point at
 * string literals, so a result stays valid after the body and name are gone.
 */
#include "assets/content_type.h"

#include <algorithm>
#include <array>

namespace quorvi::assets {

using namespace std::string_view_literals;

namespace {

// `bytes` must appear at `offset`.
struct Pattern {
  std::size_t offset = 0;
  // The length comes from the sv literal, so zero bytes inside a mark count: "\0asm" is four bytes
  // long, not an empty string.
  std::string_view bytes;
};

// A format matches when all of its patterns do (unused ones are empty).
struct Signature {
  std::string_view type;
  std::array<Pattern, 2> patterns;
};

// First match wins, so the more specific signatures come before those they
// overlap (EPUB before ZIP, AVIF before MP4). Groups: application formats,
// e-books, images, video, audio, fonts, documents, archives.
constexpr std::array kSignatures{
    Signature{"application/wasm", {{{0, "\0asm"sv}}}},
    Signature{"application/x-executable",
              {{{0,
                 "\x7F"
                 "ELF"sv}}}},
    Signature{"application/java-vm", {{{0, "\xCA\xFE\xBA\xBE"sv}}}},
    Signature{"application/vnd.microsoft.portable-executable", {{{0, "MZ"sv}}}},
    Signature{"application/vnd.sqlite3", {{{0, "SQLite format 3\0"sv}}}},
    Signature{"application/vnd.android.dex", {{{0, "dex\n"sv}}}},

    Signature{"application/epub+zip",
              {{{0, "PK\x03\x04"sv}, {30, "mimetypeapplication/epub+zip"sv}}}},
    Signature{"application/x-mobipocket-ebook", {{{60, "BOOKMOBI"sv}}}},

    Signature{"image/jpeg", {{{0, "\xFF\xD8\xFF"sv}}}},
    Signature{"image/png", {{{0, "\x89PNG\r\n\x1A\n"sv}}}},
    Signature{"image/gif", {{{0, "GIF87a"sv}}}},
    Signature{"image/gif", {{{0, "GIF89a"sv}}}},
    Signature{"image/webp", {{{0, "RIFF"sv}, {8, "WEBP"sv}}}},
    // "BM" alone is too weak a mark; the header's reserved field is zero.
    Signature{"image/bmp", {{{0, "BM"sv}, {6, "\0\0\0\0"sv}}}},
    Signature{"image/vnd.microsoft.icon", {{{0, "\0\0\x01\0"sv}}}},
    Signature{"image/tiff", {{{0, "II*\0"sv}}}},
    Signature{"image/tiff", {{{0, "MM\0*"sv}}}},
    Signature{"image/avif", {{{4, "ftypavif"sv}}}},
    Signature{"image/heif", {{{4, "ftypheic"sv}}}},
    Signature{"image/vnd.adobe.photoshop", {{{0, "8BPS"sv}}}},

    Signature{"video/mp4", {{{4, "ftyp"sv}}}},
    Signature{"video/webm", {{{0, "\x1A\x45\xDF\xA3"sv}}}},
    Signature{"video/x-msvideo", {{{0, "RIFF"sv}, {8, "AVI "sv}}}},
    Signature{"video/x-flv", {{{0, "FLV\x01"sv}}}},

    Signature{"audio/mpeg", {{{0, "ID3"sv}}}},
    Signature{"audio/ogg", {{{0, "OggS"sv}}}},
    Signature{"audio/x-flac", {{{0, "fLaC"sv}}}},
    Signature{"audio/x-wav", {{{0, "RIFF"sv}, {8, "WAVE"sv}}}},
    Signature{"audio/midi", {{{0, "MThd"sv}}}},

    Signature{"application/font-woff", {{{0, "wOFF\0\x01\0\0"sv}}}},
    Signature{"application/font-woff", {{{0, "wOF2\0\x01\0\0"sv}}}},
    Signature{"font/ttf", {{{0, "\0\x01\0\0\0"sv}}}},
    Signature{"font/otf", {{{0, "OTTO"sv}}}},

    Signature{"application/pdf", {{{0, "%PDF-"sv}}}},
    Signature{"application/rtf", {{{0, "{\\rtf"sv}}}},
    Signature{"application/x-ole-storage", {{{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv}}}},

    Signature{"application/zip", {{{0, "PK\x03\x04"sv}}}},
    Signature{"application/gzip", {{{0, "\x1F\x8B"sv}}}},
    Signature{"application/x-bzip2", {{{0, "BZh"sv}}}},
    Signature{"application/x-xz",
              {{{0,
                 "\xFD"
                 "7zXZ\0"sv}}}},
    Signature{"application/x-7z-compressed", {{{0, "7z\xBC\xAF\x27\x1C"sv}}}},
    Signature{"application/zstd", {{{0, "\x28\xB5\x2F\xFD"sv}}}},
    Signature{"application/vnd.rar", {{{0, "Rar!\x1A\x07"sv}}}},
    Signature{"application/x-tar", {{{257, "ustar"sv}}}},
};

// Tags that make text HTML when they open it (after white space) and are
// followed by a space or ">". Compared ignoring ASCII case.
constexpr std::array kHtmlOpeners{
    "<!DOCTYPE HTML"sv,
    "<HTML"sv,
    "<HEAD"sv,
    "<SCRIPT"sv,
    "<IFRAME"sv,
    "<H1"sv,
    "<DIV"sv,
    "<FONT"sv,
    "<TABLE"sv,
    "<A"sv,
    "<STYLE"sv,
    "<TITLE"sv,
    "<B"sv,
    "<BODY"sv,
    "<BR"sv,
    "<P"sv,
    "<!--"sv,
};

// `ending` is written without its dot and in lower case. It is compared exactly, so "CSS" does not
// find the "css" entry.
struct NameType {
  std::string_view ending;
  std::string_view type;
};

// Whole endings are compared, so the order is free here: "js" cannot catch a name ending in
// "json".
constexpr std::array kNameTypes{
    NameType{"bin", "application/octet-stream"},
    NameType{"css", "text/css"},
    NameType{"csv", "text/csv"},
    NameType{"html", "text/html"},
    NameType{"ico", "image/vnd.microsoft.icon"},
    NameType{"js", "text/javascript"},
    NameType{"mjs", "text/javascript"},
    NameType{"json", "application/json"},
    NameType{"jsonld", "application/ld+json"},
    NameType{"rtf", "application/rtf"},
    NameType{"svg", "image/svg+xml"},
    NameType{"mp4", "video/mp4"},
};

constexpr std::string_view kDefaultType = "text/html";

// WebP shows why a format may need two patterns: "RIFF" at 0 also opens AVI and WAVE files, and
// only "WEBP" at 8 tells them apart. Such a body must hold at least 12 bytes to match.
bool matches(const Signature& signature, std::string_view bytes) {
  return std::all_of(signature.patterns.begin(), signature.patterns.end(),
                     [bytes](const Pattern& pattern) {
                       // An unused second slot has to pass, or no format with a single pattern
                       // could match.
                       if (pattern.bytes.empty()) return true;
                       // The size test must come first: substr throws when the offset lies past
                       // the end. The tar mark, five bytes at 257, thus needs a body of 262 bytes
                       // or more.
                       return bytes.size() >= pattern.offset + pattern.bytes.size() &&
                              bytes.substr(pattern.offset, pattern.bytes.size()) == pattern.bytes;
                     });
}

// Changes only a to z, whatever the locale; bytes of multi-byte UTF-8 characters stay as they are.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only `text` is folded, so `upper_prefix` must already be in upper case; a lower-case letter in
// it would never match.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    if (ascii_upper(text[i]) != upper_prefix[i]) return false;
  }
  return true;
}

// The byte after the tag keeps short tags from matching longer words. "\n<a href" is cut to "<a
// href", matches "<A" and is followed by a space, so it is HTML; "<article>" also begins with
// "<A", but the next byte is "r", so that opener fails.
bool is_html(std::string_view bytes) {
  const std::size_t start = bytes.find_first_not_of(" \t\n\f\r"sv);
  // Empty or all-blank input has no first character to test.
  if (start == std::string_view::npos) return false;
  const std::string_view text = bytes.substr(start);
  return std::any_of(kHtmlOpeners.begin(), kHtmlOpeners.end(), [text](std::string_view tag) {
    // Text that ends right after the tag is refused, which also keeps the read of the next byte in
    // range.
    if (!starts_with_ignoring_ascii_case(text, tag) || text.size() == tag.size()) return false;
    const char next = text[tag.size()];
    return next == ' ' || next == '>';
  });
}

}  // namespace

std::optional<std::string_view> recognise_content(std::string_view bytes) {
  // Binary marks are tested before text, and the table's order decides between overlaps: an
  // "ftypavif" body would also satisfy the plain "ftyp" entry further down.
  for (const Signature& signature : kSignatures) {
    if (matches(signature, bytes)) return signature.type;
  }
  if (is_html(bytes)) return "text/html";
  // Unlike the HTML test, this one and the next skip no white space and are case-sensitive, so the
  // mark must be the very first bytes.
  if (bytes.starts_with("<?xml ")) return "text/xml";
  if (bytes.starts_with("#!/")) return "text/x-shellscript";
  return std::nullopt;
}

// "app.min.js" is cut at its last dot and looked up as "js". "css" has no dot and is looked up
// whole, while "notes." leaves an empty ending, which no entry has, and so gets the default.
std::string_view content_type_for_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::string_view ending = dot == std::string_view::npos ? name : name.substr(dot + 1);
  for (const NameType& entry : kNameTypes) {
    if (entry.ending == ending) return entry.type;
  }
  return kDefaultType;
}

// Content outranks the name: a body opening with "GIF89a" requested as "logo.js" is served as
// image/gif. A style sheet has no mark of its own, so "main.css" normally gets its type from the
// ending.
std::string_view choose_content_type(std::string_view body, std::string_view requested_name) {
  // An SVG file is XML (or HTML-like) text; only its name says what it is.
  if (!requested_name.ends_with(".svg")) {
    const auto recognised = recognise_content(body);
    if (recognised && *recognised != "text/plain") return *recognised;
  }
  return content_type_for_name(requested_name);
}

}  // namespace quorvi::assets
