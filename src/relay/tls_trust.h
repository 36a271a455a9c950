// The certificates a relay trusts: the operating system's store, plus one
// CA file in test builds. Verification itself can never be turned off.
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <string>

namespace quorvi::relay {

class TlsTrust {
 public:
  // An empty `extra_ca_file` means the system store alone. Nothing is read
  // yet: the store is built by the first apply().
  explicit TlsTrust(std::string extra_ca_file);

  // Sets peer and host verification and the trusted certificates on `easy`,
  // for the server and for an HTTPS proxy alike. Callable from any thread;
  // libcurl must be initialised.
  void apply(CURL* easy) const;

 private:
  static CURLcode install_store(CURL* easy, void* ssl_ctx, void* self);
  void load() const;

  struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
  };
  std::string extra_ca_file_;
  // Loaded once, on first use (a host that never speaks TLS never parses the
  // bundle), and shared by every connection: parsing the system bundle for
  // each handshake would cost more than the handshake itself. Empty when it
  // could not be built; libcurl then uses the system store itself.
  mutable std::once_flag loaded_;
  mutable std::unique_ptr<X509_STORE, StoreFree> store_;
};

}  // namespace quorvi::relay
