// The real notesvc executable against clients that hold connections open:
// dripping, idle or too many, bodies without end, plain HTTP off loopback,
// and client addresses forwarded by proxies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "client_address.h"
#include "test_support.h"

namespace notesvc::testing {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A TCP connection to 127.0.0.1 from a chosen loopback address, so slow
// clients do not share the address (and its connection cap) of the normal one.
class RawConnection {
 public:
  RawConnection(const std::string& from, int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    connected_ = fd_ >= 0 &&
                 bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
                 connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  bool send_text(std::string_view text) {
    while (!text.empty()) {
      pollfd fd{fd_, POLLOUT, 0};
      if (poll(&fd, 1, 1000) <= 0) return false;
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads what has arrived within `wait`; false once the peer has closed.
  bool receive(std::chrono::milliseconds wait) {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // False once the service has closed the connection; does not wait.
  bool still_open() { return receive(0ms); }

  // Whether the service closes the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    const auto give_up = SteadyClock::now() + limit;
    while (SteadyClock::now() < give_up) {
      if (!receive(50ms)) return true;
    }
    return false;
  }

  const std::string& received() const { return received_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

// The slow clients' addresses: 20 per address, under the default cap of 32.
std::string slow_address(std::size_t index) { return "127.0.0." + std::to_string(10 + index / 20); }

class ConnectionTest : public ::testing::Test {
 protected:
  // Starts `notesvc serve` on a free loopback port; its port.
  int serve(std::vector<std::string> extra = {}, bool quiet = true) {
    std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0", "--db",
                                     (dir.path() / "notes.db").string()};
    if (quiet) args.emplace_back("--quiet");
    args.insert(args.end(), extra.begin(), extra.end());
    return start_serving(child, args);
  }

  // A normal client's request: answered, and within a second.
  static void expect_normal_client_answered(int port) {
    const auto start = SteadyClock::now();
    const Reply reply = Http(port).get("/note/get-login-qrcode");
    const auto took = SteadyClock::now() - start;
    EXPECT_EQ(reply.code(), 0) << reply.body;
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
  }

  std::size_t resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(child->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    }
    return 0;
  }

  TempDir dir;
  std::unique_ptr<ChildProcess> child;
};

std::chrono::microseconds median(std::vector<std::chrono::microseconds> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// 50 requests on one kept-alive connection cost what they cost on fresh
// connections: an answer held back on a kept-alive socket (small writes
// waiting for the peer's delayed acknowledgement) shows as some 40 ms each.
// The two kinds alternate so that a busy machine slows both alike.
TEST_F(ConnectionTest, AKeptAliveConnectionIsAnsweredAsQuicklyAsAFreshOne) {
  const int port = serve();
  ASSERT_GT(port, 0);
  const auto configure = [](httplib::Client& cli) {
    cli.set_keep_alive(true);
    // The client's own small writes must not wait either.
    cli.set_tcp_nodelay(true);
    cli.set_read_timeout(10);
  };
  httplib::Client kept("127.0.0.1", port);
  configure(kept);
  const std::string body = nlohmann::json{{"ticket", std::string(64, 'a')}}.dump();
  // An unknown path (no database) and a POST with a body that reads it.
  const auto request = [&](httplib::Client& cli, int i) {
    const auto start = SteadyClock::now();
    const auto result = i % 2 == 0 ? cli.Get("/no/such/path")
                                   : cli.Post("/note/check-login-ticket", body, "application/json");
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start);
    EXPECT_TRUE(result);
    // Both are answered 404: no such path, no such ticket.
    if (result) {
      EXPECT_EQ(result->status, 404) << result->body;
    }
    return took;
  };
  std::vector<std::chrono::microseconds> on_kept;
  std::vector<std::chrono::microseconds> on_fresh;
  request(kept, 0);  // opens the kept connection
  for (int i = 0; i < 50; ++i) {
    on_kept.push_back(request(kept, i));
    httplib::Client fresh("127.0.0.1", port);
    configure(fresh);
    on_fresh.push_back(request(fresh, i));
  }
  EXPECT_LE(median(on_kept), median(on_fresh) + 5ms)
      << "kept-alive median " << median(on_kept).count() << " us, fresh "
      << median(on_fresh).count() << " us";
}

TEST_F(ConnectionTest, SlowClientsDoNotStallANormalOne) {
  const int port = serve();
  ASSERT_GT(port, 0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    const char* name;
    std::size_t connections;
    std::string opening;  // sent at once
    std::string drip;     // then one byte of it every 300 ms
  };
  const std::string body_head = "POST /note/create-note HTTP/1.1\r\n" + host +
                                "Content-Type: application/json\r\nContent-Length: 5000\r\n\r\n";
  const std::vector<Case> cases = {
      {"header drip", 200, "GET /note/get-login-qrcode HTTP/1.1\r\n",
       "X-Slow: " + std::string(40, 'a')},
      {"body drip", 200, body_head + "{\"content\":\"", std::string(40, 'b')},
      {"idle", 200, "", ""},
      {"mixed", 200, "GET / HTTP/1.1\r\nHo", "st: x\r\nX: yyyyyyyyyyyyyyyyyyyyyyy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<RawConnection>> slow;
    std::vector<std::unique_ptr<RawConnection>> idle;  // "mixed": every third sits idle
    for (std::size_t i = 0; i < c.connections; ++i) {
      const bool mixed = std::string(c.name) == "mixed";
      auto connection = std::make_unique<RawConnection>(slow_address(i), port);
      ASSERT_TRUE(connection->connected());
      if (mixed && i % 3 == 1) {
        idle.push_back(std::move(connection));
        continue;
      }
      // "mixed": every third drips a body (the drip's bytes are body bytes there).
      connection->send_text(mixed && i % 3 == 2 ? body_head : c.opening);
      slow.push_back(std::move(connection));
    }
    for (std::size_t byte = 0; byte < 6; ++byte) {
      if (byte < c.drip.size()) {
        for (auto& connection : slow) connection->send_text(c.drip.substr(byte, 1));
      }
      expect_normal_client_answered(port);
      std::this_thread::sleep_for(300ms);
    }
    slow.insert(slow.end(), std::make_move_iterator(idle.begin()),
                std::make_move_iterator(idle.end()));
    // None of them was turned away or answered: they are all still waiting.
    for (auto& connection : slow) {
      EXPECT_TRUE(connection->still_open());
      EXPECT_EQ(connection->received(), "");
    }
  }
}

TEST_F(ConnectionTest, ConnectionsOverTheCapsAreClosedAndSlotsComeBack) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<std::string> addresses;  // one connection each
    std::size_t kept;
    bool normal_client_served;  // the total cap leaves no room for it
  };
  const std::vector<std::string> forty(40, "127.0.0.2");
  std::vector<std::string> three_addresses;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    three_addresses.insert(three_addresses.end(), 10, address);
  }
  const std::vector<Case> cases = {
      {"default per-address cap", {}, forty, 32, true},
      {"per-address cap of 8", {"--max-connections-per-address", "8"}, forty, 8, true},
      {"total cap of 20", {"--max-connections", "20"}, three_addresses, 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = serve(c.flags);
    ASSERT_GT(port, 0);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (const auto& address : c.addresses) {
      held.push_back(std::make_unique<RawConnection>(address, port));
      ASSERT_TRUE(held.back()->connected());
    }
    std::this_thread::sleep_for(500ms);
    std::size_t kept = 0;
    for (auto& connection : held) kept += connection->still_open() ? 1 : 0;
    EXPECT_EQ(kept, c.kept);
    if (c.normal_client_served) expect_normal_client_answered(port);
    // Give back every slot: the same address is served again.
    held.clear();
    std::this_thread::sleep_for(300ms);
    RawConnection again(c.addresses.front(), port);
    ASSERT_TRUE(again.send_text("GET /note/get-login-qrcode HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    again.closed_within(1s);
    EXPECT_TRUE(again.received().starts_with("HTTP/1.1 200")) << again.received();
    expect_normal_client_answered(port);
  }
}

TEST_F(ConnectionTest, AHeadNotCompleteInTimeIsClosed) {
  const int port = serve({"--head-timeout", "2"});
  ASSERT_GT(port, 0);
  RawConnection drip("127.0.0.2", port);
  RawConnection idle("127.0.0.2", port);
  ASSERT_TRUE(drip.send_text("GET / HTTP/1.1\r\n"));
  const auto start = SteadyClock::now();
  bool closed = false;
  // A byte every 300 ms keeps an inactivity timer from ever firing.
  while (!closed && SteadyClock::now() - start < 5s) {
    drip.send_text("X");
    closed = drip.closed_within(300ms);
  }
  const auto took = SteadyClock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 4s);
  EXPECT_TRUE(idle.closed_within(1s));
  // A keep-alive connection gets the same time for its next request.
  RawConnection kept("127.0.0.2", port);
  ASSERT_TRUE(kept.send_text("GET /note/get-login-qrcode HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_FALSE(kept.closed_within(1s));
  EXPECT_TRUE(kept.received().starts_with("HTTP/1.1 200")) << kept.received();
  EXPECT_TRUE(kept.closed_within(3s));
}

TEST_F(ConnectionTest, BodiesOverTheLimitAreRefusedWhateverTheirFraming) {
  const int port = serve();
  ASSERT_GT(port, 0);
  const std::size_t rss_before = resident_kib();
  const std::string head =
      "POST /note/create-note HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string repeated;  // sent over and over until the service answers
    const char* status;
  };
  const std::string chunk = "1000\r\n" + std::string(4096, 'x') + "\r\n";
  const std::vector<Case> cases = {
      {"endless chunked body", head + "Transfer-Encoding: chunked\r\n\r\n", chunk, "413"},
      {"endless chunk extension",
       head + "Transfer-Encoding: chunked\r\n\r\n10;a=", std::string(4096, 'e'), "400"},
      {"length over the limit", head + "Content-Length: 104857600\r\n\r\n", std::string(4096, 'x'),
       "413"},
      // Without a length a request has no body: what follows is no request.
      {"no framing", head + "\r\n", std::string(4096, 'x'), "400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection("127.0.0.2", port);
    ASSERT_TRUE(connection.send_text(c.head));
    std::size_t sent = 0;
    while (connection.received().find("\r\n\r\n") == std::string::npos && sent < 32 * 1024 * 1024) {
      if (!connection.send_text(c.repeated)) break;
      sent += c.repeated.size();
      if (!connection.receive(0ms)) break;
    }
    connection.closed_within(3s);
    EXPECT_NE(connection.received().find(std::string("HTTP/1.1 ") + c.status), std::string::npos)
        << connection.received().substr(0, 200) << " after " << sent << " bytes";
    EXPECT_NE(connection.received().find("\"code\":" + std::string(c.status) + "00"),
              std::string::npos)
        << connection.received().substr(0, 400);
    expect_normal_client_answered(port);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // A service that kept what it was sent would hold up to 32 MiB a case.
  // Under AddressSanitizer freed buffers sit in its quarantine, so resident
  // memory says nothing there; the answers above still are checked.
  EXPECT_LT(resident_kib(), rss_before + 16 * 1024) << "KiB resident; before: " << rss_before;
#else
  (void)rss_before;
#endif
}

TEST_F(ConnectionTest, PlainHttpOffLoopbackNeedsTheExplicitFlag) {
  const std::string db = (dir.path() / "notes.db").string();
  const RunResult refused = run_notesvc({"serve", "--listen", "0.0.0.0:0", "--db", db});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("--allow-plain-http"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--cert"), std::string::npos) << refused.err;

  struct Case {
    std::vector<std::string> flags;
    bool warns;
  };
  const std::vector<Case> cases = {
      {{"--listen", "0.0.0.0:0", "--allow-plain-http"}, true},
      {{"--listen", "127.0.0.1:0"}, false},
      {{"--listen", "127.0.0.5:0"}, false},
      {{"--listen", "localhost:0"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.at(1));
    std::vector<std::string> args = {"serve", "--db", db, "--quiet"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ChildProcess service(args);
    ASSERT_TRUE(service.wait_for_stderr_line("listening on port ")) << service.stderr_text();
    service.send_signal(SIGTERM);
    service.wait();
    const std::string err = service.stderr_text();
    EXPECT_EQ(err.find("warning: serving plain HTTP") != std::string::npos, c.warns) << err;
  }
}

TEST(TrustedProxiesTest, OnlyTrustedPeersNameTheClient) {
  const TrustedProxies proxies({"127.0.0.3", "10.0.0.2", "::ffff:10.0.0.9", "fd00::1"});
  struct Case {
    const char* name;
    std::string peer;
    std::vector<std::string> forwarded_for;
    std::string client;
  };
  const std::vector<Case> cases = {
      {"no proxy configured for this peer", "192.0.2.1", {"203.0.113.7"}, "192.0.2.1"},
      {"trusted proxy", "127.0.0.3", {"203.0.113.7"}, "203.0.113.7"},
      {"trusted proxy without the header", "127.0.0.3", {}, "127.0.0.3"},
      {"client's own entry is ignored", "127.0.0.3", {"1.2.3.4, 203.0.113.7"}, "203.0.113.7"},
      {"chain of trusted proxies", "127.0.0.3", {"1.2.3.4, 203.0.113.7, 10.0.0.2"}, "203.0.113.7"},
      {"mapped address is the same proxy", "127.0.0.3", {"203.0.113.7", "10.0.0.9"}, "203.0.113.7"},
      {"headers in order", "127.0.0.3", {"1.2.3.4", "203.0.113.8"}, "203.0.113.8"},
      {"IPv6 client", "fd00::1", {"2001:db8::5"}, "2001:db8::5"},
      {"garbage written by the proxy", "127.0.0.3", {"1.2.3.4, not-an-address"}, "127.0.0.3"},
      {"only proxies", "127.0.0.3", {"10.0.0.2"}, "10.0.0.2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxies.client_of(c.peer, c.forwarded_for), c.client) << c.name;
  }
  EXPECT_EQ(TrustedProxies().client_of("127.0.0.3", {"203.0.113.7"}), "127.0.0.3");
  EXPECT_THROW(TrustedProxies({"proxy.example"}), std::invalid_argument);

  EXPECT_EQ(address_group("2001:db8:1:2:aaaa::1"), address_group("2001:db8:1:2:bbbb::2"));
  EXPECT_NE(address_group("2001:db8:1:2::1"), address_group("2001:db8:1:3::1"));
  EXPECT_NE(address_group("192.0.2.1"), address_group("192.0.2.2"));
  EXPECT_EQ(address_group("::ffff:192.0.2.1"), "192.0.2.1");
  EXPECT_EQ(address_block("2001:db8:1:2::1"), address_block("2001:db8:1:ffff::2"));
  EXPECT_EQ(address_block("2001:db8:1:2::1"), "2001:db8:1::/48");
  EXPECT_NE(address_block("2001:db8:1::1"), address_block("2001:db8:2::1"));
  EXPECT_EQ(address_block("192.0.2.1"), "192.0.2.1");
}

TEST_F(ConnectionTest, TrustedProxyDecidesWhoseGuessesAreCounted) {
  const int port = serve({"--trusted-proxy", "127.0.0.3"}, /*quiet=*/false);
  ASSERT_GT(port, 0);
  // Each request's log line shows the address it is counted against.
  int probe = 0;
  const auto counted_as = [&](const std::string& from, const std::string& forwarded_for) {
    RawConnection connection(from, port);
    const std::string path = "/probe-" + std::to_string(++probe);
    connection.send_text("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: " +
                         forwarded_for + "\r\nConnection: close\r\n\r\n");
    connection.closed_within(2s);
    const auto line = child->wait_for_stderr_line(" GET " + path + " ");
    if (!line) return std::string("(no log line)");
    std::smatch match;
    std::regex_search(*line, match, std::regex("Z (\\S+) GET"));
    return match[1].str();
  };
  EXPECT_EQ(counted_as("127.0.0.3", "203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(counted_as("127.0.0.3", "1.2.3.4, 203.0.113.8"), "203.0.113.8");
  EXPECT_EQ(counted_as("127.0.0.4", "203.0.113.7"), "127.0.0.4");

  // Guesses through the proxy lock out the guesser's /64 and nobody else.
  const std::string db = (dir.path() / "notes.db").string();
  const auto password_file = dir.path() / "password";
  std::ofstream(password_file) << kPassword << "\n";
  ASSERT_EQ(
      run_notesvc({"add-user", "alice", "--db", db, "--password-file", password_file.string()})
          .exit_code,
      0);
  const auto guess = [&](const std::string& client, const std::string& name) {
    const Reply qr = Http(port).get("/note/get-login-qrcode");
    const std::string ticket = qr.data().at("ticket");
    const std::string form = "ticket=" + ticket + "&name=" + name + "&password=wrong";
    RawConnection connection("127.0.0.3", port);
    connection.send_text(
        "POST /login/approve HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nX-Forwarded-For: " +
        client + "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
    connection.closed_within(5s);
    return connection.received().substr(9, 3);
  };
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(guess("2001:db8:1:2::a", "guess" + std::to_string(i)), "401");
  EXPECT_EQ(guess("2001:db8:1:2::b", "alice"), "429");  // same /64
  EXPECT_EQ(guess("2001:db8:1:3::a", "alice"), "401");  // the next /64
  EXPECT_EQ(guess("203.0.113.9", "alice"), "401");      // another client behind the proxy
}

}  // namespace
}  // namespace notesvc::testing
