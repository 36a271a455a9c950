#include "relay/tls_trust.h"

#include <openssl/ssl.h>

#include "relay/curl_handles.h"

namespace quorvi::relay {
namespace {

struct SystemStore {
  std::string bundle;     // the CA file libcurl would load
  std::string directory;  // hashed certificate folder, looked up on demand
};

SystemStore system_store() {
  SystemStore paths{"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"};
  const EasyHandle easy(curl_easy_init());
  if (!easy) return paths;
  char* text = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) {
    paths.bundle = text;
  }
  text = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr) {
    paths.directory = text;
  }
  return paths;
}

}  // namespace

TlsTrust::TlsTrust(std::string extra_ca_file) : extra_ca_file_(std::move(extra_ca_file)) {}

void TlsTrust::load() const {
  store_.reset(X509_STORE_new());
  if (!store_) return;
  const SystemStore system = system_store();
  // The bundle or the folder may be missing on some systems; the other
  // still serves, and a store that trusts nothing fails every handshake.
  const bool bundle = X509_STORE_load_file(store_.get(), system.bundle.c_str()) == 1;
  const bool folder = X509_STORE_load_path(store_.get(), system.directory.c_str()) == 1;
  const bool extra =
      extra_ca_file_.empty() || X509_STORE_load_file(store_.get(), extra_ca_file_.c_str()) == 1;
  if ((!bundle && !folder) || !extra) store_.reset();
}

CURLcode TlsTrust::install_store(CURL*, void* ssl_ctx, void* self) {
  const auto& trust = *static_cast<const TlsTrust*>(self);
  // set1 takes its own reference; the store outlives no handshake.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), trust.store_.get());
  return CURLE_OK;
}

void TlsTrust::apply(CURL* easy) const {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  std::call_once(loaded_, [this] { load(); });
  if (!store_) return;
  // libcurl would load the bundle again for every connection; the shared
  // store replaces that.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &TlsTrust::install_store);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<TlsTrust*>(this));
}

}  // namespace quorvi::relay
