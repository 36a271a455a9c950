// The certificates a relay trusts: the operating system's store, plus one
// CA file in test builds. Verification itself can never be turned off.
#pragma once

#include <curl/curl.h>

#include <string>

namespace quorvi::relay {

class TlsTrust {
 public:
  // An empty `extra_ca_file` means the system store alone.
  explicit TlsTrust(const std::string& extra_ca_file);

  // Sets peer and host verification and the trusted certificates on `easy`,
  // for the server and for an HTTPS proxy alike.
  void apply(CURL* easy) const;

 private:
  // System bundle followed by the extra file; empty when there is no extra.
  std::string bundle_;
};

}  // namespace quorvi::relay
