// Small helpers shared by the bench programs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quorvi::bench {

// The text of a page script from bench/pages (the folder is fixed at build
// time).
inline std::string page_script(const std::string& name) {
  const std::string path = std::string(QUORVI_BENCH_PAGES_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The scripts every bench page gets: the first-render watcher, then the one
// named by QUORVI_BENCH_SCRIPT (a file in bench/pages), if any.
inline std::string bench_scripts() {
  std::string scripts = page_script("render_watch.js");
  if (const char* extra = std::getenv("QUORVI_BENCH_SCRIPT"); extra != nullptr && *extra != '\0') {
    scripts += "\n" + page_script(extra);
  }
  return scripts;
}

// One "__bench" record from the page, as one line on standard error for the
// runner (unbuffered, so written at once). Standard output is the host's own
// log, which the runner sends to a file rather than reading line by line.
inline void print_bench_record(std::string_view text) {
  std::fprintf(stderr, "bench %.*s\n", static_cast<int>(text.size()), text.data());
}

inline bool is_bench_record(std::string_view text) {
  return text.starts_with(R"({"cmd":"__bench")");
}

}  // namespace quorvi::bench
