// Proxies from the environment, through a real tinyproxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "relay/proxy_settings.h"
#include "relay_fixture.h"
#include "tinyproxy.h"

namespace quorvi::relay {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::http_response;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::Reply;
using testing::ScopedRelay;
using testing::TestPki;
using testing::Tinyproxy;
using testing::TlsFiles;

// Checks how proxy variables in the environment steer requests, first end to end and then on the
// choosing functions alone. In the end-to-end tests a guard object swaps the variables, a relay
// fetches from a plain or TLS loopback server, and the server echoes the Via header it received,
// so the answer itself tells which way the request went. A proxy address where nothing listens
// gives the opposite signal: a request that succeeds cannot have used it. The last two tests feed
// parsed URLs and settings straight to is_loopback_host and proxy_for, with no network. All eight
// names here are cleared together, so none leaks in from the surrounding shell.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "no_proxy",   "NO_PROXY",   "all_proxy",   "ALL_PROXY"};

// Sets the proxy variables for one test and restores them afterwards.
class ProxyEnvironment {
 public:
  // Names that were not set get no entry in saved_, which is how the destructor knows to leave
  // them unset. The environment belongs to the whole process, so two of these must not overlap
  // except strictly nested.
  explicit ProxyEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kProxyVariables) {
      // The value is copied into a std::string before unsetenv, as the pointer from getenv may not
      // survive a change to the environment.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() {
    // Clearing comes first so that a variable the test added, but which did not exist before, does
    // not remain.
    for (const char* name : kProxyVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  std::map<std::string, std::string> saved_;
};

// Answers with the Via header it got, which tinyproxy adds when it forwards.
Reply report_via(const ReceivedRequest& request) {
  return Reply{{http_response(200, "OK", {}, request.header("via").value_or("direct"))}};
}

// The fulfilled check must come first: a rejected answer holds an error text, not an object with
// "data".
bool came_through_tinyproxy(const Answer& answer) {
  return answer.fulfilled &&
         answer.value["data"].get<std::string>().find("tinyproxy") != std::string::npos;
}

// The servers here are on loopback, which the host never proxies; these
// relays make an exception so the proxy itself can be tested.
RelayOptions proxied_loopback() {
  RelayOptions options = testing::test_relay_options();
  options.proxy_loopback = true;
  return options;
}

class ProxyTest : public ::testing::Test {
 protected:
  // proxy_ is told the port of https_server_, the one it will allow CONNECT to, so that server
  // must be declared, and thus started, before it. dead_proxy_ names a port with no listener, so
  // using it fails with a refused connection.
  ProxyTest()
      : http_server_(report_via),
        https_server_(report_via,
                      TlsFiles{TestPki::get().certificate("server"), TestPki::get().key("server")}),
        proxy_(https_server_.port()),
        dead_proxy_("http://127.0.0.1:" + std::to_string(testing::unused_port())) {}

  LoopbackServer http_server_;
  LoopbackServer https_server_;
  Tinyproxy proxy_;
  std::string dead_proxy_;
};

TEST_F(ProxyTest, PlainHttpGoesThroughTheProxyNamedInEitherCase) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    bool through_proxy;
  };
  // Where a variable must be ignored, it points at the dead proxy, so honouring it by mistake
  // fails the request. In "lower case wins" the upper-case name holds the dead one for the same
  // reason.
  const std::vector<Case> cases = {
      {"no proxy variables", {}, false},
      {"http_proxy", {{"http_proxy", proxy_.url()}}, true},
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy_.url()}}, true},
      {"lower case wins", {{"http_proxy", proxy_.url()}, {"HTTP_PROXY", dead_proxy_}}, true},
      {"https_proxy does not apply to http", {{"https_proxy", dead_proxy_}}, false},
      {"no_proxy names the host",
       {{"http_proxy", dead_proxy_}, {"no_proxy", "localhost, 127.0.0.1"}},
       false},
      {"NO_PROXY in upper case", {{"HTTP_PROXY", dead_proxy_}, {"NO_PROXY", "*"}}, false},
      {"no_proxy for other hosts only",
       {{"http_proxy", proxy_.url()}, {"no_proxy", "example.com,.test"}},
       true},
  };
  // Built before the loop sets any variable and shared by all cases, so they pass only if the
  // relay looks at the environment after construction, anew for each case.
  ScopedRelay relay({http_server_.origin()}, proxied_loopback());
  for (const auto& c : cases) {
    const ProxyEnvironment environment(c.environment);
    const Answer answer = relay.get_text(http_server_.origin() + "/");
    ASSERT_TRUE(answer.fulfilled) << c.name << ": " << answer.value;
    EXPECT_EQ(came_through_tinyproxy(answer), c.through_proxy) << c.name << ": " << answer.value;
  }
}

TEST_F(ProxyTest, UnreachableProxyIsAnIoError) {
  const ProxyEnvironment environment({{"http_proxy", dead_proxy_}});
  ScopedRelay relay({http_server_.origin()}, proxied_loopback());
  const Answer answer = relay.get_text(http_server_.origin() + "/");
  EXPECT_EQ(answer.value,
            "Network Error: Io Error: Connection refused: Io Error: Connection refused");
}

TEST_F(ProxyTest, HttpsUsesAConnectTunnel) {
  for (const char* variable : {"https_proxy", "HTTPS_PROXY"}) {
    const ProxyEnvironment environment({{variable, proxy_.url()}});
    // A new relay for each variable means no connection is left over from the first pass, so the
    // second must open its own tunnel.
    ScopedRelay relay({https_server_.origin()}, proxied_loopback());
    const Answer answer = relay.get_text(https_server_.origin() + "/");
    ASSERT_TRUE(answer.fulfilled) << variable << ": " << answer.value;
    // Inside the tunnel the proxy cannot add headers: the server sees none.
    EXPECT_EQ(answer.value["data"], "direct") << variable;
  }
  // The "direct" answers alone would also appear if the proxy had been skipped, so its log has to
  // show the two CONNECT requests, one for each variable.
  const std::string connect_line = "CONNECT 127.0.0.1:" + std::to_string(https_server_.port());
  std::string log = proxy_.log();
  std::size_t tunnels = 0;
  for (std::size_t at = log.find(connect_line); at != std::string::npos;
       at = log.find(connect_line, at + 1)) {
    ++tunnels;
  }
  EXPECT_EQ(tunnels, 2U) << log;
}

TEST_F(ProxyTest, RefusedTunnelReportsTheProxyStatus) {
  // This proxy allows CONNECT to another port only.
  Tinyproxy strict_proxy(testing::unused_port());
  const ProxyEnvironment environment({{"https_proxy", strict_proxy.url()}});
  ScopedRelay relay({https_server_.origin()}, proxied_loopback());
  const Answer answer = relay.get_text(https_server_.origin() + "/");
  EXPECT_FALSE(answer.fulfilled);
  EXPECT_EQ(
      answer.value,
      "Network Error: Proxy CONNECT error: 403 Forbidden: Proxy CONNECT error: 403 Forbidden");
}

TEST_F(ProxyTest, LoopbackServiceIsNeverProxied) {
  // A bearer token must not travel in clear to a proxy, which could only
  // reach its own loopback anyway. Both proxies here would be noticed: the
  // dead one fails the request, tinyproxy leaves its Via header.
  for (const auto& [variable, proxy] :
       std::vector<std::pair<const char*, std::string>>{{"http_proxy", dead_proxy_},
                                                        {"HTTP_PROXY", proxy_.url()},
                                                        {"https_proxy", dead_proxy_}}) {
    const ProxyEnvironment environment({{variable, proxy}});
    for (const LoopbackServer* server : {&http_server_, &https_server_}) {
      // Built without proxied_loopback(), so the ordinary rule for loopback hosts applies, for
      // both plain HTTP and TLS.
      ScopedRelay relay({server->origin()});
      const Answer answer = relay.get_text(server->origin() + "/");
      ASSERT_TRUE(answer.fulfilled) << variable << " " << server->origin() << ": " << answer.value;
      EXPECT_EQ(answer.value["data"], "direct") << variable << " " << server->origin();
    }
  }
}

TEST(ProxyChoice, LoopbackHosts) {
  const auto parsed = [](const char* text) { return url::parse_url(text).value(); };
  struct Case {
    const char* url;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/", true},
      {"http://127.1/", true},
      {"http://127.255.255.254/", true},
      {"http://0.0.0.0/", true},
      {"http://LOCALHOST/", true},
      {"http://localhost./", true},
      {"http://api.localhost/", true},
      {"http://[::1]:9/", true},
      {"http://[::]/", true},
      {"http://[::ffff:127.0.0.1]/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"http://localhost.example/", false},
      {"http://notlocalhost/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:10.0.0.1]/", false},
      {"http://127.0.0.1.example/", false},
  };
  for (const auto& c : cases) {
    const url::Url url = parsed(c.url);
    EXPECT_EQ(is_loopback_host(url.host), c.loopback) << c.url << " (host " << url.host << ")";
    // Both proxies are set and the exclusion list is empty, so an empty result, which means a
    // direct connection, can only come from the loopback rule.
    const ProxySettings settings{"http://proxy:3128", "http://proxy:3128", ""};
    EXPECT_EQ(proxy_for(settings, url).empty(), c.loopback) << c.url;
    // With the exception switched on, the same URL must get a proxy whether or not it is loopback.
    ProxySettings for_tests = settings;
    for_tests.proxy_loopback = true;
    EXPECT_FALSE(proxy_for(for_tests, url).empty()) << c.url;
  }
}

TEST(ProxyChoice, NoProxyMatching) {
  const auto parsed = [](const char* text) { return url::parse_url(text).value(); };
  struct Case {
    const char* url;
    const char* no_proxy;
    bool bypass;
  };
  const std::vector<Case> cases = {
      {"http://a.example.com/", "example.com", true},
      {"http://a.example.com/", ".example.com", true},
      {"http://example.com/", ".example.com", true},
      {"http://badexample.com/", "example.com", false},
      {"http://EXAMPLE.com/", "Example.COM", true},
      {"http://[::2]:8080/", "::2", true},
      {"http://[::2]:8080/", "[::2]", true},
      {"http://10.0.0.1/", "10.0.0.2, 10.0.0.1", true},
      {"http://10.0.0.1/", "10.0.0.11", false},
      {"http://any.host/", " * ", true},
      {"http://a.test:8080/", "a.test:8080", true},
      {"http://a.test:8081/", "a.test:8080", false},
      {"https://a.test/", "a.test:443", true},
      {"http://[::2]:8080/", "[::2]:8080", true},
      {"http://[::2]:8080/", "[::2]:9", false},
      {"http://any.host/", "", false},
  };
  for (const auto& c : cases) {
    const ProxySettings settings{"http://proxy:3128", "http://proxy:3128", c.no_proxy};
    EXPECT_EQ(proxy_for(settings, parsed(c.url)).empty(), c.bypass)
        << c.url << " with no_proxy=" << c.no_proxy;
  }
  // Different addresses for the two schemes show that the URL's scheme picks the proxy; the cases
  // above use one address for both and could not tell.
  const ProxySettings by_scheme{"http://plain:1", "http://tls:2", ""};
  EXPECT_EQ(proxy_for(by_scheme, parsed("http://h/")), "http://plain:1");
  EXPECT_EQ(proxy_for(by_scheme, parsed("https://h/")), "http://tls:2");
}

}  // namespace
}  // namespace quorvi::relay
