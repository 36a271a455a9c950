// The Host header: only names this service serves are answered.
#include <gtest/gtest.h>

#include "host_allow_list.h"
#include "test_support.h"

namespace notesvc::testing {
namespace {

// Runs HostAllowList directly over a table of listen address, public URL and Host header, then
// sends requests with a foreign Host to a running service. The table fixes which names pass; the
// second test shows that the refusal reaches pages, JSON endpoints and unknown paths alike.
TEST(HostAllowListTest, AnswersOnlyForTheNamesItServes) {
  struct Case {
    const char* listen;
    const char* public_url;
    const char* host;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "http://127.0.0.1:7345", "127.0.0.1:7345", true},
      {"127.0.0.1", "http://127.0.0.1:7345", "localhost:7345", true},
      {"127.0.0.1", "http://127.0.0.1:7345", "LocalHost.:7345", true},
      {"127.0.0.1", "http://127.0.0.1:7345", "127.0.0.1", true},
      {"127.0.0.1", "http://127.0.0.1:7345", "evil.example:7345", false},
      {"127.0.0.1", "http://127.0.0.1:7345", "localhost.evil.example", false},
      {"127.0.0.1", "http://127.0.0.1:7345", "192.168.1.5:7345", false},
      {"127.0.0.1", "http://127.0.0.1:7345", "", false},
      {"127.0.0.1", "http://127.0.0.1:7345", ":7345", false},
      {"::1", "http://[::1]:7345", "[::1]:7345", true},
      {"::1", "http://[::1]:7345", "localhost:7345", true},
      {"::1", "http://[::1]:7345", "[::1", false},
      {"::1", "http://[::1]:7345", "[::1]x", false},
      {"127.0.0.1", "https://notes.example.com", "notes.example.com", true},
      {"127.0.0.1", "https://notes.example.com", "Notes.Example.com:443", true},
      {"127.0.0.1", "https://notes.example.com", "other.example.com", false},
      {"192.168.1.5", "http://192.168.1.5:7345", "192.168.1.5:7345", true},
      {"192.168.1.5", "http://192.168.1.5:7345", "localhost:7345", false},
      {"0.0.0.0", "http://127.0.0.1:7345", "192.168.1.5:7345", true},
      {"0.0.0.0", "http://127.0.0.1:7345", "[fe80::1]:7345", true},
      {"0.0.0.0", "http://127.0.0.1:7345", "localhost:7345", true},
      {"0.0.0.0", "http://127.0.0.1:7345", "rebound.example:7345", false},
      {"notes.lan", "http://notes.lan:7345", "notes.lan:7345", true},
      {"notes.lan", "http://notes.lan:7345", "127.0.0.1:7345", false},
  };
  for (const auto& c : cases) {
    const HostAllowList hosts(c.listen, c.public_url);
    // A failed row does not stop the loop, so the message names the three inputs to tell rows
    // apart.
    EXPECT_EQ(hosts.allows(c.host), c.allowed)
        << "listen " << c.listen << ", public URL " << c.public_url << ", Host " << c.host;
  }
}

TEST(HostHeaderTest, OtherNamesGetAClearRefusalOnEveryPath) {
  ServiceFixture service;
  service.start();
  const std::string port = std::to_string(service.port());
  // A live ticket, so that the approval path below would show its form if the Host were accepted.
  const std::string ticket = service.new_ticket();
  const std::vector<std::string> paths = {"/note/get-login-qrcode",
                                          "/login/approve?ticket=" + ticket, "/no/such/path"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // The port is the real one, leaving the name as the only reason to refuse.
    const Reply rebound = service.http().get(path, {{"Host", "rebound.example:" + port}});
    EXPECT_EQ(rebound.status, 421);
    EXPECT_EQ(rebound.code(), 42100) << rebound.body;
    EXPECT_EQ(rebound.message(), "主机名不符，请使用服务的地址访问");
    // The refusal must not echo the ticket from the query.
    EXPECT_EQ(rebound.body.find(ticket), std::string::npos);
  }
  const Reply posted =
      service.http().post("/note/check-login-ticket", nlohmann::json{{"ticket", ticket}}.dump(),
                          {{"Host", "rebound.example"}});
  EXPECT_EQ(posted.status, 421);
  // Control: the same endpoint answers normally once the Host is localhost.
  EXPECT_EQ(service.http().get("/note/get-login-qrcode", {{"Host", "localhost:" + port}}).code(),
            0);
}

}  // namespace
}  // namespace notesvc::testing
