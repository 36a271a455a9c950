// Serves the input's first line as a page-origin request URL; the rest of
// the input is the content of the "/blob*" files, so content typing sees
// arbitrary bytes too. Besides "no crash": the status is 200 or 404, a 200
// has a content type that matches its header, and a 404 is empty; the
// fallback diagnostic stays one line.
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.h"
#include "assets/page_origin.h"

namespace {

using quorvi::assets::AssetEntry;
using quorvi::assets::AssetTable;
using quorvi::assets::PageOrigin;
using quorvi::assets::PageResponse;

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

std::string compress(std::string_view bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size, '\0');
  const bool ok = BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_TRUE;
  out.resize(ok ? size : 0);
  return out;
}

// Owns the keys and compressed data the table views.
class Files {
 public:
  void add(std::string key, std::string_view content) { raw(std::move(key), compress(content)); }
  void raw(std::string key, std::string data) {
    storage_.emplace_back(std::move(key), std::move(data));
  }
  AssetTable table() const {
    std::vector<AssetEntry> entries;
    for (const auto& [key, data] : storage_) {
      entries.push_back({key, {reinterpret_cast<const unsigned char*>(data.data()), data.size()}});
    }
    return AssetTable(entries);
  }

 private:
  std::list<std::pair<std::string, std::string>> storage_;  // stable addresses
};

void check_response(const PageResponse& response, const std::string& diagnostics) {
  check(response.status == 200 || response.status == 404, "status neither 200 nor 404");
  if (response.status == 200) {
    check(!response.content_type.empty(), "200 without a content type");
    bool header_matches = false;
    for (const auto& [name, value] : response.headers) {
      if (name == "content-type") header_matches = value == response.content_type;
      if (name == "content-length") {
        check(value == std::to_string(response.body.size()), "content-length differs");
      }
    }
    check(header_matches, "content-type header missing or different");
  } else {
    check(response.content_type.empty() && response.headers.empty() && response.body.empty(),
          "404 with content");
  }
  if (!diagnostics.empty()) {
    check(diagnostics.find('\n') == diagnostics.size() - 1, "diagnostic not one line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view uri = input.substr(0, line_end);
  const std::string_view content =
      line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1);

  // A page like the built one, and one without a document to fall back to.
  Files files;
  files.add("/about.html", "<p>about</p>");
  files.add("/guide/index.html", "<p>guide</p>");
  files.add("/assets/index.css", "body{margin:0}");
  files.raw("/corrupt.js", "never compressed");
  for (const char* key : {"/blob", "/blob.html", "/blob.svg", "/blob.js", "/blob.png",
                          "/blob/index.html", "/blob.woff2"}) {
    files.add(key, content);
  }
  Files with_document = files;
  with_document.add("/index.html", "<!DOCTYPE html>\n<html></html>\n");

  for (const Files* table_files : {&files, &with_document}) {
    const AssetTable table = table_files->table();
    std::ostringstream diagnostics;
    const PageOrigin origin(table, diagnostics);
    const PageResponse response = origin.serve(uri);
    check_response(response, diagnostics.str());
    if (table_files == &with_document) check(response.status == 200, "document not served");
  }
  return 0;
}
