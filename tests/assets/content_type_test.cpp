/*
 * Checks how the content type of a file is picked. recognise_content() looks at the leading bytes
 * and gives nullopt when nothing matches, content_type_for_name() goes by the ending and has
 * text/html as its default, and choose_content_type() combines the two. The tests run tables of
 * cases in a loop and print the label or the input of a case that fails.
 */
#include "assets/content_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace quorvi::assets {
namespace {

using namespace std::string_literals;

// Fills `head` up to `size` with 0x11 bytes, so that the signature stands at the front of a longer
// file: the 8 bytes of the woff case get 292 bytes of filler. The max() keeps a head longer than
// `size` from being cut.
std::string padded(std::string head, std::size_t size = 300) {
  head.resize(std::max(size, head.size()), '\x11');
  return head;
}

TEST(RecogniseContent, KnowsCommonFormatsByTheirLeadingBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* type;
  };
  // The s suffix keeps the NUL bytes, at which a plain literal would end. Some literals are split
  // because a hex escape takes in all hex digits that follow: "\x18" directly before "ftyp" would
  // swallow the f. Two formats are not told by their first bytes alone: "mimetype" of the epub
  // case stands at offset 30 (4 signature bytes and 26 zeros), and "ustar" of the tar case at
  // offset 257.
  const Case cases[] = {
      {"woff", padded("wOFF\0\x01\0\0"s), "application/font-woff"},
      {"woff2", padded("wOF2\0\x01\0\0"s), "application/font-woff"},
      {"png", padded("\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s), "image/png"},
      {"jpeg", padded("\xFF\xD8\xFF\xE0"s), "image/jpeg"},
      {"gif87", padded("GIF87a"s), "image/gif"},
      {"gif89", padded("GIF89a"s), "image/gif"},
      {"webp", padded("RIFF\x10\0\0\0WEBPVP8 "s), "image/webp"},
      {"bmp", padded("BM\x36\0\0\0\0\0\0\0"s), "image/bmp"},
      {"ico", padded("\0\0\x01\0\x01\0"s), "image/vnd.microsoft.icon"},
      {"ttf", padded("\0\x01\0\0\0\x10"s), "font/ttf"},
      {"otf", padded("OTTO\0\x0A"s), "font/otf"},
      {"zip", padded("PK\x03\x04\x14\0"s), "application/zip"},
      {"epub", padded("PK\x03\x04"s + std::string(26, '\0') + "mimetypeapplication/epub+zip"),
       "application/epub+zip"},
      {"gzip", padded("\x1F\x8B\x08\0"s), "application/gzip"},
      {"pdf", padded("%PDF-1.7\n"s), "application/pdf"},
      {"wav", padded("RIFF\x10\0\0\0WAVEfmt "s), "audio/x-wav"},
      {"mp4",
       padded("\0\0\0\x18"
              "ftypmp42"s),
       "video/mp4"},
      {"avif",
       padded("\0\0\0\x1C"
              "ftypavif"s),
       "image/avif"},
      {"tar", padded(std::string(257, '\0') + "ustar\0"s, 512), "application/x-tar"},
      {"elf",
       padded("\x7F"
              "ELF\x02\x01"s),
       "application/x-executable"},
      {"wasm", padded("\0asm\x01\0\0\0"s), "application/wasm"},
      {"xml", "<?xml version=\"1.0\"?><svg/>", "text/xml"},
      {"shell script", "#!/bin/sh\necho hi\n", "text/x-shellscript"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recognise_content(c.bytes), std::optional<std::string_view>(c.type)) << c.what;
  }
}

TEST(RecogniseContent, NearMissesAndScriptTextAreNotRecognised) {
  // The PNG case has 7 of the 8 signature bytes, and "BMW" shows that the letters BM alone do not
  // make a bitmap. Script, style and JSON text must stay unrecognised, because
  // choose_content_type() turns to the file name only then.
  const std::string cases[] = {
      "",
      "wOFF\0\x02\0\0"s,      // wrong WOFF version
      "wOF2"s,                // signature cut short
      "\x89PNG\r\n\x1A"s,     // PNG signature one byte short
      "RIFF\x10\0\0\0WEBX"s,  // RIFF of another kind
      "BMW is a car, not a bitmap",
      "PK\x03",
      "import{a as b}from\"./x.js\";console.log(b);",
      ":root{--x:1}body{margin:0}",
      "@font-face{font-family:Roboto}",
      "{\"name\":\"quorvi\"}",
      "plain words",
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(recognise_content(bytes), std::nullopt) << bytes;
  }
}

TEST(RecogniseContent, HtmlOpensWithAKnownTagFollowedBySpaceOrGreaterThan) {
  const char* tags[] = {"<!DOCTYPE HTML",
                        "<HTML",
                        "<HEAD",
                        "<SCRIPT",
                        "<IFRAME",
                        "<H1",
                        "<DIV",
                        "<FONT",
                        "<TABLE",
                        "<A",
                        "<STYLE",
                        "<TITLE",
                        "<B",
                        "<BODY",
                        "<BR",
                        "<P",
                        "<!--"};
  // Taken by value, as the strings below are built from it. The accepted forms are the tag before
  // ">", before a space, and after a run of leading white space.
  for (const std::string tag : tags) {
    for (const std::string& text : {tag + ">", tag + " x", "  \t\n\f\r" + tag + ">"}) {
      EXPECT_EQ(recognise_content(text), "text/html") << text;
    }
    // The list is in upper case, so the lower-case copy shows that the case of letters does not
    // matter. The cast to unsigned char is needed because tolower() is undefined for negative
    // values other than EOF.
    std::string lower = tag;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(recognise_content(lower + ">"), "text/html") << lower;
    // The tag must be followed by a space or ">": end of data, a tab or a
    // letter do not count.
    for (const std::string& text : {tag, tag + "\t", tag + "\n", tag + "x"}) {
      // The "x" form guards the short tags: "<Bx" must not pass as "<B". The rule holds for
      // comments as well, so "<!-->" counts as HTML and a bare "<!--" does not.
      EXPECT_EQ(recognise_content(text), std::nullopt) << text;
    }
  }
  EXPECT_EQ(recognise_content("<!doctype html>\n<html lang=\"zh\">"), "text/html");
  EXPECT_EQ(recognise_content("\v<p>"), std::nullopt);  // not one of the skipped spaces
  EXPECT_EQ(recognise_content("x<p>"), std::nullopt);
  // An SVG without an XML declaration is not known by its content, so its type depends on the file
  // name.
  EXPECT_EQ(recognise_content("<svg xmlns=\"http://www.w3.org/2000/svg\">"), std::nullopt);
  EXPECT_EQ(recognise_content("<!-comment>"), std::nullopt);
}

TEST(ContentTypeForName, UsesTheExactEndingAfterTheLastDot) {
  struct Case {
    const char* name;
    const char* type;
  };
  // An ending that is not known gives text/html, such as "gz" or the empty one after "trailing.".
  // The case "dir.css/file" has the same result whether its ending is read as "css/file" or
  // "file", since neither is known.
  const Case cases[] = {
      {"a.bin", "application/octet-stream"},
      {"assets/index.1a2b3c4d.css", "text/css"},
      {"data.csv", "text/csv"},
      {"index.html", "text/html"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"assets/index.1a2b3c4d.js", "text/javascript"},
      {"worker.mjs", "text/javascript"},
      {"manifest.json", "application/json"},
      {"data.jsonld", "application/ld+json"},
      {"doc.rtf", "application/rtf"},
      {"favicon.svg", "image/svg+xml"},
      {"clip.mp4", "video/mp4"},
      {"STYLE.CSS", "text/html"},  // endings are case-sensitive
      {"notes", "text/html"},      // no dot
      {"css", "text/css"},         // no dot: the whole name is the ending
      {"archive.tar.gz", "text/html"},
      {"trailing.", "text/html"},
      {"dir.css/file", "text/html"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for_name(c.name), c.type) << c.name;
}

TEST(ChooseContentType, ContentFirstExceptForSvgNames) {
  struct Case {
    const char* what;
    std::string body;
    const char* name;
    const char* type;
  };
  // An .svg name has to be tested before the content: the first body would otherwise be typed
  // text/xml, and the second text/html. For other names recognised content wins over the ending,
  // so a document sent in place of a missing script is still typed as HTML.
  const Case cases[] = {
      {"svg by name even when the content looks like XML", "<?xml version=\"1.0\"?><svg/>",
       "favicon.svg", "image/svg+xml"},
      {"svg by name even when the content looks like HTML", "<html>", "icon.svg", "image/svg+xml"},
      {"html content under a .js name", "<!DOCTYPE html>\n<html>", "assets/missing.js",
       "text/html"},
      {"woff2 under a .css name", "wOF2\0\x01\0\0rest"s, "font.css", "application/font-woff"},
      {"script text falls back to the name", "export default 1;", "assets/index.1a2b3c4d.js",
       "text/javascript"},
      {"style text falls back to the name", "body{margin:0}", "assets/index.1a2b3c4d.css",
       "text/css"},
      {"unknown text without an ending", "hello", "notes", "text/html"},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_content_type(c.body, c.name), c.type) << c.what;
}

}  // namespace
}  // namespace quorvi::assets
