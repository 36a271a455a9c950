#include "relay/tls_trust.h"

#include <fstream>
#include <sstream>

#include "relay/curl_handles.h"

namespace quorvi::relay {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The CA bundle libcurl uses by default (the system store).
std::string system_bundle_path() {
  const EasyHandle easy(curl_easy_init());
  char* path = nullptr;
  if (easy && curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &path) == CURLE_OK &&
      path != nullptr) {
    return path;
  }
  return "/etc/ssl/certs/ca-certificates.crt";
}

}  // namespace

TlsTrust::TlsTrust(const std::string& extra_ca_file) {
  if (extra_ca_file.empty()) return;
  bundle_ = read_file(system_bundle_path());
  bundle_ += "\n";
  bundle_ += read_file(extra_ca_file);
}

void TlsTrust::apply(CURL* easy) const {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (bundle_.empty()) return;
  curl_blob blob{};
  // libcurl copies the blob (CURL_BLOB_COPY); the cast is its API's.
  blob.data = const_cast<char*>(bundle_.data());
  blob.len = bundle_.size();
  blob.flags = CURL_BLOB_COPY;
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &blob);
}

}  // namespace quorvi::relay
