// Certificates the relay must refuse, and the chains it must accept.
#include <gtest/gtest.h>

#include <string>

#include "loopback_server.h"
#include "relay_fixture.h"

namespace quorvi::relay {
namespace {

using testing::Answer;
using testing::http_response;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::Reply;
using testing::ScopedRelay;
using testing::TestPki;
using testing::TlsFiles;

// Gives the same answer to any request, so whether a test succeeds depends on the handshake alone.
Reply hello(const ReceivedRequest&) { return Reply{{http_response(200, "OK", {}, "hello")}}; }

// Chain and key are named separately because the `chain` file is served with the key called
// `chain-leaf`. The server is returned as a temporary and so is built in the caller's variable;
// its threads hold its address, which must not change.
LoopbackServer server_with(const std::string& chain, const std::string& key_name) {
  const TestPki& pki = TestPki::get();
  return LoopbackServer(hello, TlsFiles{pki.certificate(chain), pki.key(key_name)});
}

// Expects a rejection whose value is a string; `get` throws for another JSON type.
void expect_tls_error(const Answer& answer, const std::string& what) {
  EXPECT_FALSE(answer.fulfilled) << what;
  const std::string text = answer.value.get<std::string>();
  const std::string prefix = "Network Error: Tls Error: ";
  EXPECT_TRUE(text.starts_with(prefix)) << what << ": " << text;
  // "Network Error: F: F"
  const std::string failure = text.substr(std::string("Network Error: ").size());
  // The failure text is F, a colon and space, then F again. For "Tls Error: x: Tls Error: x", 26
  // characters, half is (26 - 2) / 2 = 12, and the second copy starts at 14.
  const std::size_t half = (failure.size() - 2) / 2;
  EXPECT_EQ(failure.substr(0, half), failure.substr(half + 2)) << what << ": " << text;
}

TEST(TlsTest, CertificatesThatFailVerification) {
  // Certificate (and key) name, and what the TLS layer's description says.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"self-signed", "self-signed certificate"},
      {"wrong-host", "no alternative certificate subject name matches target host name"},
      {"expired", "certificate has expired"},
      {"not-yet-valid", "certificate is not yet valid"},
      {"untrusted-root", "unable to get local issuer certificate"},
      // The leaf alone, without the intermediate that links it to the root.
      {"chain-leaf", "unable to get local issuer certificate"},
  };
  for (const auto& [certificate, reason] : cases) {
    // A new server and a relay scoped to its origin are made for each certificate, so the scope
    // lets the request through and the handshake decides.
    LoopbackServer server = server_with(certificate, certificate);
    ScopedRelay relay({server.origin()});
    const Answer answer = relay.get_text(server.origin() + "/");
    expect_tls_error(answer, certificate);
    // Searches for the reason instead of comparing the whole text, which also carries the prefix
    // and the repetition.
    EXPECT_NE(answer.value.get<std::string>().find(reason), std::string::npos)
        << certificate << ": " << answer.value;
  }
}

TEST(TlsTest, GoodCertificatesAndFullChainsAreAccepted) {
  for (const auto& [certificate, key] : std::vector<std::pair<std::string, std::string>>{
           {"server", "server"}, {"chain", "chain-leaf"}}) {
    LoopbackServer server = server_with(certificate, key);
    ScopedRelay relay({server.origin()});
    const Answer answer = relay.get_text(server.origin() + "/");
    // Stops here on failure, as the value would then be an error string, and indexing it with
    // "data" throws.
    ASSERT_TRUE(answer.fulfilled) << certificate << ": " << answer.value;
    EXPECT_EQ(answer.value["data"], "hello");
  }
}

TEST(TlsTest, OnlyTheSystemStoreIsTrustedWithoutTheExtraCa) {
  LoopbackServer server = server_with("server", "server");
  RelayOptions options = testing::test_relay_options();
  // The certificate is the one accepted in the test above, so the missing CA file is what turns
  // success into refusal.
  options.extra_ca_file.clear();
  ScopedRelay relay({server.origin()}, options);
  expect_tls_error(relay.get_text(server.origin() + "/"), "test CA not trusted");
}

}  // namespace
}  // namespace quorvi::relay
