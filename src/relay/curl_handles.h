// Owning wrappers for libcurl handles.
#pragma once

#include <curl/curl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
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

// An eventfd: a counter another thread can signal, pollable with the
// transfers' sockets. Invalid (-1) when the kernel refused one.
class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~EventFd() {
    if (fd_ >= 0) close(fd_);
  }
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  int fd() const { return fd_; }
  void signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
  }
  void clear() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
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
