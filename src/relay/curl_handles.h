// Owning wrappers for libcurl handles.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace quorvi::relay {

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderSlist = std::unique_ptr<curl_slist, SlistCleanup>;

// libcurl's process-wide set-up, held for as long as a relay exists.
// curl_global_init is reference-counted and thread-safe in this libcurl.
class CurlGlobal {
 public:
  CurlGlobal() : ok_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
  ~CurlGlobal() {
    if (ok_) curl_global_cleanup();
  }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

 private:
  bool ok_;
};

// Appends one "name: value" line; the list grows in place.
inline void append_header(HeaderSlist& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown != nullptr) {
    (void)list.release();
    list.reset(grown);
  }
}

}  // namespace quorvi::relay
