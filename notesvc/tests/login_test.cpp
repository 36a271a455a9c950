// Signing in: QR ticket, approval (page and database), ticket check.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "database.h"
#include "login_throttle.h"
#include "test_support.h"
#include "tickets.h"

namespace notesvc::testing {
namespace {

using nlohmann::json;

// Runs once per store.
class LoginTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override { service.start(); }

  Reply check(const std::string& ticket) {
    return service.http().post("/note/check-login-ticket", json{{"ticket", ticket}}.dump());
  }

  // Posts the approval form as a browser would.
  Reply submit_form(const std::string& ticket, const std::string& name, const std::string& password,
                    const httplib::Headers& headers = {}) {
    httplib::Params form{{"ticket", ticket}, {"name", name}, {"password", password}};
    httplib::Client cli("127.0.0.1", service.port());
    return to_reply(cli.Post("/login/approve", headers, form));
  }

  static Reply to_reply(const httplib::Result& result) {
    Reply reply;
    if (result) {
      reply.status = result->status;
      reply.body = result->body;
      reply.content_type = result->get_header_value("Content-Type");
    }
    return reply;
  }

  ServiceFixture service{GetParam()};
};

TEST_P(LoginTest, QrCodeAnswerCarriesAFreshTicketAndAnImageOnTheServiceOrigin) {
  const Reply first = service.http().get("/note/get-login-qrcode");
  const Reply second = service.http().get("/note/get-login-qrcode");
  ASSERT_EQ(first.code(), 0) << first.body;
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "application/json; charset=utf-8");
  const std::string ticket = first.data().at("ticket");
  EXPECT_TRUE(std::regex_match(ticket, std::regex("[0-9a-f]{64}"))) << ticket;
  EXPECT_NE(ticket, second.data().at("ticket").get<std::string>());
  EXPECT_EQ(first.data().at("expires_at").get<std::int64_t>(), service.now() + 300);

  const std::string origin = "http://127.0.0.1:" + std::to_string(service.port());
  const std::string url = first.data().at("qrcode_url");
  ASSERT_TRUE(url.starts_with(origin + "/")) << url;
  const Reply image = service.http().get(url.substr(origin.size()));
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.content_type, "image/svg+xml");
  EXPECT_TRUE(image.body.starts_with("<svg ")) << image.body.substr(0, 80);
}

TEST_P(LoginTest, TicketGivesATokenOnlyAfterApprovalAndOnlyOnce) {
  const std::int64_t alice = service.add_user("alice");
  const std::string ticket = service.new_ticket();

  const Reply waiting = check(ticket);
  EXPECT_EQ(waiting.code(), 0) << waiting.body;
  EXPECT_FALSE(waiting.data().contains("token")) << waiting.body;

  service.approve(ticket, alice);
  const Reply approved = check(ticket);
  ASSERT_EQ(approved.code(), 0) << approved.body;
  const std::string token = approved.data().at("token");
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  EXPECT_EQ(approved.data().at("expires_at").get<std::int64_t>(), service.now() + 3600);

  const Reply again = check(ticket);
  EXPECT_NE(again.code(), 0);
  EXPECT_FALSE(again.message().empty());
  EXPECT_TRUE(again.data().is_null());

  const Reply profile = service.http().get("/note/get-user-profile", auth_headers(token));
  EXPECT_EQ(profile.code(), 0) << profile.body;
}

TEST_P(LoginTest, UnusableTicketsGetAMessageAndNoToken) {
  const std::int64_t alice = service.add_user("alice");
  const std::string expired = service.new_ticket();
  service.advance(301);

  struct Case {
    const char* name;
    std::string ticket;
  };
  const std::vector<Case> cases = {
      {"never issued", std::string(64, 'a')},
      {"not hex", std::string(64, 'z')},
      {"empty", ""},
      {"expired", expired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = check(c.ticket);
    EXPECT_EQ(reply.code(), 40401) << reply.body;
    EXPECT_EQ(reply.message(), "二维码已失效，请重新获取");
    EXPECT_TRUE(reply.data().is_null());
  }
  Database db = service.open_db();
  EXPECT_EQ(approve_ticket(db, expired, alice, service.now()), ApprovalResult::kNotPending);
}

// Any local program can ask for QR codes: approving "the" waiting ticket is
// only safe while there is exactly one; otherwise it is named by its prefix.
TEST_P(LoginTest, LocalApprovalTakesTheOnlyWaitingTicketOrOneNamedByItsPrefix) {
  const std::int64_t alice = service.add_user("alice");
  Database db = service.open_db();
  EXPECT_EQ(approve_pending_ticket(db, "", alice, service.now()).result,
            ApprovalResult::kNotPending);

  const std::string only = service.new_ticket();
  ASSERT_EQ(approve_pending_ticket(db, "", alice, service.now()).result, ApprovalResult::kApproved);
  EXPECT_TRUE(check(only).data().contains("token"));

  const std::string older = service.new_ticket();
  service.advance(7);
  const std::string newer = service.new_ticket();
  const LocalApproval refused = approve_pending_ticket(db, "", alice, service.now());
  EXPECT_EQ(refused.result, ApprovalResult::kAmbiguous);
  ASSERT_EQ(refused.waiting.size(), 2U);
  EXPECT_EQ(refused.waiting[0].prefix, older.substr(0, kTicketPrefixLength));
  EXPECT_EQ(refused.waiting[0].created_at, service.now() - 7);
  EXPECT_EQ(refused.waiting[1].prefix, newer.substr(0, kTicketPrefixLength));
  EXPECT_FALSE(check(older).data().contains("token"));
  EXPECT_FALSE(check(newer).data().contains("token"));

  const LocalApproval named =
      approve_pending_ticket(db, older.substr(0, kTicketPrefixLength), alice, service.now());
  EXPECT_EQ(named.result, ApprovalResult::kApproved);
  EXPECT_TRUE(check(older).data().contains("token"));
  EXPECT_FALSE(check(newer).data().contains("token"));
  EXPECT_EQ(approve_pending_ticket(db, "0000000g", alice, service.now()).result,
            ApprovalResult::kNotPending);
  // The newer one is now the only one waiting.
  EXPECT_EQ(approve_pending_ticket(db, "", alice, service.now()).result, ApprovalResult::kApproved);
  EXPECT_TRUE(check(newer).data().contains("token"));
}

TEST_P(LoginTest, ApprovedTicketCanStillBeCollectedJustAfterItsLifetime) {
  const std::int64_t alice = service.add_user("alice");
  const std::string ticket = service.new_ticket();
  service.advance(299);
  service.approve(ticket, alice);
  service.advance(3);  // the client polls every 3 seconds
  const Reply reply = check(ticket);
  EXPECT_EQ(reply.code(), 0) << reply.body;
  EXPECT_TRUE(reply.data().contains("token"));
}

TEST_P(LoginTest, ApprovalPageSignsInWithNameAndPassword) {
  service.add_user("alice");
  const std::string ticket = service.new_ticket();

  const Reply form = service.http().get("/login/approve?ticket=" + ticket);
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(form.content_type, "text/html; charset=utf-8");
  EXPECT_NE(form.body.find("<form method=\"post\""), std::string::npos);
  EXPECT_NE(form.body.find("value=\"" + ticket + "\""), std::string::npos);

  const Reply wrong = submit_form(ticket, "alice", "not the password");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_NE(wrong.body.find("用户名或密码错误"), std::string::npos);
  EXPECT_FALSE(check(ticket).data().contains("token"));

  const Reply unknown_user = submit_form(ticket, "mallory", kPassword);
  EXPECT_EQ(unknown_user.status, 401);

  const Reply right = submit_form(ticket, "alice", kPassword);
  EXPECT_EQ(right.status, 200) << right.body;
  EXPECT_NE(right.body.find("登录成功"), std::string::npos);
  EXPECT_TRUE(check(ticket).data().contains("token"));

  // Approving again with the same account: the code is spent for it.
  EXPECT_EQ(submit_form(ticket, "alice", kPassword).status, 404);
}

// Whoever sees the QR code can approve it first with an account of their
// own; the owner signing in then learns that, without learning whose.
TEST_P(LoginTest, ApprovalPageTellsTheOwnerThatAnotherAccountApprovedTheCode) {
  service.add_user("alice");
  service.add_user("bob", "鲍勃");
  const std::string ticket = service.new_ticket();
  ASSERT_EQ(submit_form(ticket, "bob", kPassword).status, 200);

  // The form is still shown: only signing in can tell whose approval it was.
  const Reply form = service.http().get("/login/approve?ticket=" + ticket);
  EXPECT_EQ(form.status, 200);
  EXPECT_NE(form.body.find("<form method=\"post\""), std::string::npos);

  const Reply owner = submit_form(ticket, "alice", kPassword);
  EXPECT_EQ(owner.status, 409) << owner.body;
  EXPECT_NE(owner.body.find("该二维码已由另一个账号确认"), std::string::npos) << owner.body;
  EXPECT_EQ(owner.body.find("二维码已失效"), std::string::npos);
  for (const char* name : {"bob", "鲍勃"}) EXPECT_EQ(owner.body.find(name), std::string::npos);

  // Wrong passwords on an approved code are refused but leave it as it is.
  for (int i = 0; i < kMaxFailedApprovals; ++i) {
    EXPECT_EQ(submit_form(ticket, "alice", "guess " + std::to_string(i)).status, 401);
  }
  // Approving again as the approver: as before, the code is spent for it.
  service.advance(30);  // the address's wrong passwords above lock it this long
  const Reply again = submit_form(ticket, "bob", kPassword);
  EXPECT_EQ(again.status, 404);
  EXPECT_NE(again.body.find("二维码已失效"), std::string::npos);

  const Reply collected = check(ticket);
  ASSERT_EQ(collected.code(), 0) << collected.body;
  const Reply profile =
      service.http().get("/note/get-user-profile", auth_headers(collected.data().at("token")));
  EXPECT_EQ(profile.data().at("nickname"), "鲍勃");
  // Once expired it is the generic text for everyone.
  service.advance(300);
  EXPECT_EQ(submit_form(ticket, "alice", kPassword).status, 404);
}

TEST_P(LoginTest, ApprovalPageEscapesWhatItEchoes) {
  const std::string ticket = service.new_ticket();
  const Reply reply = submit_form(ticket, "<script>alert(1)</script>\"'&", "wrong password");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.body.find("<script>alert"), std::string::npos);
  EXPECT_NE(reply.body.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"),
            std::string::npos);
}

TEST_P(LoginTest, ApprovalPageRefusesUnknownTicketsAndForeignOrigins) {
  service.add_user("alice");
  const std::string ticket = service.new_ticket();
  EXPECT_EQ(service.http().get("/login/approve?ticket=" + std::string(64, 'b')).status, 404);
  EXPECT_EQ(service.http().get("/login/approve").status, 404);
  EXPECT_EQ(submit_form(std::string(64, 'b'), "alice", kPassword).status, 404);

  const std::string port = std::to_string(service.port());
  const std::vector<std::string> foreign_origins = {"http://evil.example", "null",
                                                    "http://127.0.0.1:1",
                                                    "http://evil.example:" + port, "file://"};
  for (const std::string& origin : foreign_origins) {
    SCOPED_TRACE(origin);
    const Reply foreign = submit_form(ticket, "alice", kPassword, {{"Origin", origin}});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_NE(foreign.body.find("请求来源不符"), std::string::npos);
  }
  EXPECT_FALSE(check(ticket).data().contains("token"));

  // The origin the browser reached the page under, also when that is not the
  // public URL's name.
  EXPECT_EQ(submit_form(ticket, "alice", kPassword,
                        {{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}})
                .status,
            200);
  const std::string second = service.new_ticket();
  EXPECT_EQ(
      submit_form(second, "alice", kPassword, {{"Origin", "http://127.0.0.1:" + port}}).status,
      200);
}

// Browsers post a form with "Origin: null" when the page forbids referrers;
// the page must let its own origin through.
TEST_P(LoginTest, ApprovalPageLetsBrowsersSendItsOrigin) {
  const std::string ticket = service.new_ticket();
  httplib::Client cli("127.0.0.1", service.port());
  const auto page = cli.Get("/login/approve?ticket=" + ticket);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "same-origin");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("form-action 'self'"),
            std::string::npos);
}

TEST_P(LoginTest, TooManyWrongPasswordsBurnTheTicket) {
  service.add_user("alice");
  const std::string ticket = service.new_ticket();
  for (int i = 1; i < kMaxFailedApprovals; ++i) {
    EXPECT_EQ(submit_form(ticket, "alice", "guess " + std::to_string(i)).status, 401);
  }
  EXPECT_EQ(submit_form(ticket, "alice", "last guess").status, 404);
  EXPECT_EQ(submit_form(ticket, "alice", kPassword).status, 404);
  EXPECT_EQ(check(ticket).code(), 40401);
}

// Password guessing: counted per account and per address before the check.
class GuessingTest : public LoginTest {
 protected:
  struct Attempt {
    int status = 0;
    std::string retry_after;
    bool refused_for_now = false;  // the "try again later" message
  };

  // One sign-in on a fresh ticket, as an attacker would do it.
  Attempt guess(const std::string& name, const std::string& password) {
    const std::string ticket = service.new_ticket();
    httplib::Params form{{"ticket", ticket}, {"name", name}, {"password", password}};
    httplib::Client cli("127.0.0.1", service.port());
    cli.set_read_timeout(60);
    const auto result = cli.Post("/login/approve", form);
    if (!result) return {};
    return {result->status, result->get_header_value("Retry-After"),
            result->body.find("尝试次数过多") != std::string::npos};
  }

  void SetUp() override {
    LoginTest::SetUp();
    service.add_user("alice");
  }
};

TEST_P(GuessingTest, DelayGrowsFromTheLimitOnAndIsCapped) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> table = {
      {1, 0}, {4, 0}, {5, 30}, {6, 60}, {7, 120}, {9, 480}, {10, 900}, {11, 900}, {1000, 900}};
  for (const auto& [failures, delay] : table) {
    EXPECT_EQ(lock_delay_seconds(failures), delay) << failures << " failures";
  }
}

TEST_P(GuessingTest, ParallelGuessesOverFreshTicketsAreCheckedOnlyUpToTheLimit) {
  constexpr int kGuesses = 20;
  std::vector<Attempt> attempts(kGuesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kGuesses; ++i) {
    threads.emplace_back([&, i] { attempts[i] = guess("alice", "guess " + std::to_string(i)); });
  }
  for (auto& thread : threads) thread.join();
  int checked = 0;
  int refused = 0;
  for (const Attempt& attempt : attempts) {
    if (attempt.status == 401) ++checked;
    if (attempt.status == 429 && attempt.refused_for_now && attempt.retry_after == "30") ++refused;
  }
  EXPECT_EQ(checked, kFreeFailures);
  EXPECT_EQ(refused, kGuesses - kFreeFailures);

  // The right password waits too, and works once the delay is over.
  EXPECT_EQ(guess("alice", kPassword).status, 429);
  service.advance(30);
  EXPECT_EQ(guess("alice", kPassword).status, 200);
  EXPECT_EQ(guess("alice", "wrong again").status, 401);  // the account starts over
}

TEST_P(GuessingTest, EachFailureBeyondTheLimitDoublesTheWait) {
  for (int i = 0; i < kFreeFailures; ++i) EXPECT_EQ(guess("alice", "wrong").status, 401);
  for (const std::int64_t wait : {30, 60, 120}) {
    const Attempt locked = guess("alice", "wrong");
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.retry_after, std::to_string(wait));
    service.advance(wait - 1);
    EXPECT_EQ(guess("alice", "wrong").status, 429);
    service.advance(1);
    EXPECT_EQ(guess("alice", "wrong").status, 401);
  }
  // A day without failures forgets them.
  service.advance(kFailureMemorySeconds + kMaxDelaySeconds);
  for (int i = 0; i < kFreeFailures; ++i) EXPECT_EQ(guess("alice", "wrong").status, 401);
}

// Guesses spread over many names (existing or not) are limited per address,
// and a name that does not exist is counted like one that does.
TEST_P(GuessingTest, GuessesOverManyNamesAreLimitedPerAddress) {
  for (int i = 0; i < kFreeFailures; ++i) {
    EXPECT_EQ(guess("user" + std::to_string(i), "wrong").status, 401);
  }
  EXPECT_EQ(guess("bob", "wrong").status, 429);
  EXPECT_EQ(guess("alice", kPassword).status, 429);
  service.advance(30);
  EXPECT_EQ(guess("alice", kPassword).status, 200);
}

TEST_P(GuessingTest, SuccessfulSignInsDoNotAddUp) {
  for (int i = 0; i < 3 * kFreeFailures; ++i) EXPECT_EQ(guess("alice", kPassword).status, 200);
  for (int i = 0; i < kFreeFailures; ++i) EXPECT_EQ(guess("alice", "wrong").status, 401);
  EXPECT_EQ(guess("alice", "wrong").status, 429);
}

// A guesser who holds a whole IPv6 /48 takes a fresh /64 for every few
// guesses. The service runs behind a trusted proxy on loopback, which names
// each guess's address in X-Forwarded-For, as it would for real clients.
class BlockGuessingTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    location = new_database_location(GetParam(), dir.path());
    ServerOptions options;
    options.listen = {"127.0.0.1", 0};
    options.settings.clock = [this] { return now.load(); };
    options.trusted_proxies = {"127.0.0.1"};
    options.db_location = location;
    server = std::make_unique<NoteServer>(std::move(options), Database::open_location(location));
    runner = std::thread([this] { server->run(); });
    for (int i = 0; i < 500 && !server->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(server->is_running());
  }
  void TearDown() override {
    if (server) server->stop();
    if (runner.joinable()) runner.join();
  }

  // A wrong password for `name` from `address`, on a fresh ticket.
  int guess(const std::string& address, const std::string& name) {
    Http http(server->port());
    const std::string ticket = http.get("/note/get-login-qrcode").data().at("ticket");
    httplib::Client cli("127.0.0.1", server->port());
    cli.set_read_timeout(60);
    const auto result = cli.Post(
        "/login/approve", {{"X-Forwarded-For", address}},
        httplib::Params{{"ticket", ticket}, {"name", name}, {"password", "wrong password"}});
    return result ? result->status : 0;
  }

  TempDir dir;
  std::string location;
  std::atomic<std::int64_t> now{1'800'000'000};
  std::unique_ptr<NoteServer> server;
  std::thread runner;
};

TEST_P(BlockGuessingTest, GuessesFromManyAddressesOfOneBlockAreLimited) {
  struct Case {
    const char* name;
    std::string (*address)(int n);  // the n-th address the guesser takes
    bool limited;                   // after kFreeBlockFailures failures in all
  };
  const std::vector<Case> cases = {
      {"IPv6 /64s of one /48", [](int n) { return "2001:db8:7:" + std::to_string(n + 1) + "::1"; },
       true},
      {"IPv4 addresses, each its own block",
       [](int n) { return "198.51.100." + std::to_string(n + 1); }, false},
  };
  int names = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each address stays below its own limit, each name too.
    constexpr int kPerAddress = kFreeFailures - 1;
    int checked = 0;
    for (int n = 0; checked < kFreeBlockFailures; ++n) {
      for (int i = 0; i < kPerAddress && checked < kFreeBlockFailures; ++i, ++checked) {
        ASSERT_EQ(guess(c.address(n), "user" + std::to_string(++names)), 401) << checked;
      }
    }
    const std::string fresh = c.address(kFreeBlockFailures);
    EXPECT_EQ(guess(fresh, "user" + std::to_string(++names)), c.limited ? 429 : 401);
  }
  // Another /48 is someone else; the block's delay runs out like any other.
  EXPECT_EQ(guess("2001:db8:8::1", "user" + std::to_string(++names)), 401);
  now += kFirstDelaySeconds;
  EXPECT_EQ(guess("2001:db8:7:ffff::1", "user" + std::to_string(++names)), 401);
  EXPECT_EQ(guess("2001:db8:7:fffe::1", "user" + std::to_string(++names)), 429);
}

// Decodes the image as a phone would, with rsvg-convert (librsvg2-bin) and
// zbarimg (zbar-tools).
TEST_P(LoginTest, QrImageHoldsTheApprovalAddress) {
  ASSERT_EQ(std::system("command -v rsvg-convert >/dev/null && command -v zbarimg >/dev/null"), 0)
      << "rsvg-convert (librsvg2-bin) or zbarimg (zbar-tools) is not installed";
  const Reply qr = service.http().get("/note/get-login-qrcode");
  const std::string ticket = qr.data().at("ticket");
  const Reply image = service.http().get("/login/qrcode.svg?ticket=" + ticket);
  TempDir dir;
  const auto svg = dir.path() / "qr.svg";
  const auto png = dir.path() / "qr.png";
  const auto text = dir.path() / "qr.txt";
  std::ofstream(svg) << image.body;
  const std::string command = "rsvg-convert -w 400 " + svg.string() + " -o " + png.string() +
                              " && zbarimg -q --raw " + png.string() + " >" + text.string() +
                              " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(text);
  std::string decoded;
  std::getline(in, decoded);
  EXPECT_EQ(decoded, "http://127.0.0.1:" + std::to_string(service.port()) +
                         "/login/approve?ticket=" + ticket);
}

TEST_P(LoginTest, QrImageIsOnlyServedForPendingTickets) {
  const std::int64_t alice = service.add_user("alice");
  const std::string ticket = service.new_ticket();
  EXPECT_EQ(service.http().get("/login/qrcode.svg?ticket=" + ticket).status, 200);
  service.approve(ticket, alice);
  EXPECT_EQ(service.http().get("/login/qrcode.svg?ticket=" + ticket).status, 404);
  EXPECT_EQ(service.http().get("/login/qrcode.svg?ticket=" + std::string(64, 'c')).status, 404);
  EXPECT_EQ(service.http().get("/login/qrcode.svg").status, 404);
}

// A ticket asked for with a challenge: only the check carrying its verifier
// sees anything but "unknown ticket", whatever the ticket's state.
TEST_P(LoginTest, TicketWithAChallengeGoesOnlyToTheHolderOfItsVerifier) {
  const std::int64_t alice = service.add_user("alice");
  const Reply qr =
      service.http().get(std::string("/note/get-login-qrcode?challenge=") + kChallenge);
  ASSERT_EQ(qr.code(), 0) << qr.body;
  const std::string ticket = qr.data().at("ticket");

  const auto check_with = [&](const json& verifier) {
    json body{{"ticket", ticket}};
    if (!verifier.is_null()) body["verifier"] = verifier;
    return service.http().post("/note/check-login-ticket", body.dump());
  };
  const auto expect_unknown = [](const Reply& reply) {
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.code(), 40401) << reply.body;
    EXPECT_EQ(reply.message(), "二维码已失效，请重新获取");
    EXPECT_TRUE(reply.data().is_null());
  };

  {
    SCOPED_TRACE("pending, no verifier");
    expect_unknown(check_with(nullptr));
  }
  const Reply waiting = check_with(kVerifier);
  EXPECT_EQ(waiting.code(), 0) << waiting.body;
  EXPECT_EQ(waiting.data().at("status"), "pending");

  service.approve(ticket, alice);
  // Four failed checks in all, one short of burning the ticket.
  const std::vector<std::pair<const char*, json>> wrong = {
      {"no verifier", nullptr},
      {"the challenge itself", kChallenge},
      {"one character off", std::string(kVerifier).substr(0, 42) + "p"},
  };
  for (const auto& [name, verifier] : wrong) {
    SCOPED_TRACE(name);
    expect_unknown(check_with(verifier));
  }

  const Reply right = check_with(kVerifier);
  ASSERT_EQ(right.code(), 0) << right.body;
  const std::string token = right.data().at("token");
  EXPECT_EQ(service.http().get("/note/get-user-profile", auth_headers(token)).code(), 0);
  // Collected: the holder learns that, nobody else does.
  EXPECT_EQ(check_with(kVerifier).code(), 41000);
  expect_unknown(check_with(nullptr));
}

class VerifierCheckTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    alice = service.add_user("alice");
    const Reply qr =
        service.http().get(std::string("/note/get-login-qrcode?challenge=") + kChallenge);
    ASSERT_EQ(qr.code(), 0) << qr.body;
    ticket = qr.data().at("ticket");
  }

  Reply check_with(const std::string& verifier) {
    return service.http().post("/note/check-login-ticket",
                               json{{"ticket", ticket}, {"verifier", verifier}}.dump());
  }
  // What someone who saw the QR code can send.
  void send_wrong_checks(int count) {
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(i % 2 == 0 ? check(ticket).code() : check_with("guess " + std::to_string(i)).code(),
                40401);
    }
  }

  std::int64_t alice = 0;
  std::string ticket;
};

// Before approval nothing is lost by burning the code (the client asks for a
// new one), and a verifier found by guessing would collect the approval to
// come: five wrong checks burn it, as five wrong passwords do.
TEST_P(VerifierCheckTest, WrongChecksBurnAPendingTicket) {
  send_wrong_checks(kMaxFailedApprovals);
  EXPECT_EQ(check_with(kVerifier).code(), 40401);
  EXPECT_EQ(service.http().get("/login/approve?ticket=" + ticket).status, 404);
}

// After approval they must not take the session from its holder: whoever saw
// the QR code could otherwise undo every sign-in they watch.
TEST_P(VerifierCheckTest, WrongChecksLeaveAnApprovedTicketToTheHolderOfItsVerifier) {
  service.approve(ticket, alice);
  send_wrong_checks(kMaxFailedApprovals + 2);
  const Reply right = check_with(kVerifier);
  ASSERT_EQ(right.code(), 0) << right.body;
  EXPECT_EQ(
      service.http().get("/note/get-user-profile", auth_headers(right.data().at("token"))).code(),
      0);
  EXPECT_EQ(check_with(kVerifier).code(), 41000);
}

// Wrong checks are still limited, per address: past the limit that address's
// checks are not compared at all, the right verifier's neither, until the
// delay is over. The approval outlives it.
TEST_P(VerifierCheckTest, WrongChecksFromOneAddressAreLimited) {
  service.approve(ticket, alice);
  send_wrong_checks(kFreeCheckFailures);
  EXPECT_EQ(check_with(kVerifier).code(), 40401);
  service.advance(kFirstDelaySeconds - 1);
  EXPECT_EQ(check_with(kVerifier).code(), 40401);
  service.advance(1);
  const Reply right = check_with(kVerifier);
  EXPECT_EQ(right.code(), 0) << right.body;
  EXPECT_TRUE(right.data().contains("token"));
}

// Clients that send no challenge keep signing in with the ticket alone; a
// verifier they might send along changes nothing.
TEST_P(LoginTest, TicketWithoutAChallengeIsCollectedWithTheTicketAlone) {
  const std::int64_t alice = service.add_user("alice");
  const std::string plain = service.new_ticket();
  const std::string with_stray_verifier = service.new_ticket();
  service.approve(plain, alice);
  service.approve(with_stray_verifier, alice);
  EXPECT_TRUE(check(plain).data().contains("token"));
  const Reply stray =
      service.http().post("/note/check-login-ticket",
                          json{{"ticket", with_stray_verifier}, {"verifier", kVerifier}}.dump());
  EXPECT_TRUE(stray.data().contains("token")) << stray.body;
}

TEST_P(LoginTest, MalformedChallengesAreRefusedWithoutATicket) {
  const std::string valid(kChallenge);
  // As they appear in the query.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"one short", valid.substr(1)},
      {"one long", valid + "A"},
      {"padded", valid.substr(1) + "%3D"},
      {"plain base64", "%2B" + valid.substr(1)},
  };
  for (const auto& [name, query_value] : cases) {
    SCOPED_TRACE(name);
    const Reply reply = service.http().get("/note/get-login-qrcode?challenge=" + query_value);
    EXPECT_EQ(reply.code(), 40000) << reply.body;
    EXPECT_TRUE(reply.data().is_null());
  }
}

TEST_P(LoginTest, RevokedTokenIsRefusedAndRevokingAgainIsFine) {
  const Session gone = service.sign_in("alice");
  const Session other_window = service.sign_in("alice");
  const Reply revoked = service.http().post("/note/revoke-token", "", gone.headers());
  EXPECT_EQ(revoked.status, 200);
  EXPECT_EQ(revoked.code(), 0) << revoked.body;
  EXPECT_TRUE(revoked.data().is_null());

  for (const char* path : {"/note/get-user-profile", "/note/get-note-list"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(service.http().get(path, gone.headers()).code(), 40101);
  }
  EXPECT_EQ(service.http()
                .post("/note/create-note", json{{"content", "after"}}.dump(), gone.headers())
                .code(),
            40101);
  // Only that session ended.
  EXPECT_EQ(service.http().get("/note/get-user-profile", other_window.headers()).code(), 0);
  EXPECT_EQ(service.http().post("/note/revoke-token", "", gone.headers()).code(), 0);
}

TEST_P(LoginTest, RevokeTakesTheAuthenticationHeadersOfTheOtherEndpoints) {
  const Session session = service.sign_in("alice");
  struct Case {
    const char* name;
    httplib::Headers headers;
    int code;
  };
  const std::vector<Case> cases = {
      {"no headers", {}, 40300},
      {"wrong app id", auth_headers(session.token, "13579"), 40300},
      {"no token", {{"X-Auth-AppId", kAppId}}, 40100},
      {"other scheme",
       {{"X-Auth-AppId", kAppId}, {"Authorization", "Basic " + session.token}},
       40101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(service.http().post("/note/revoke-token", "", c.headers).code(), c.code);
  }
  EXPECT_EQ(service.http().get("/note/get-user-profile", session.headers()).code(), 0);
  EXPECT_EQ(service.http().get("/note/revoke-token", session.headers()).code(), 40500);
}

INSTANTIATE_TEST_SUITE_P(Stores, LoginTest,
                         ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres), StoreNamer());
INSTANTIATE_TEST_SUITE_P(Stores, GuessingTest,
                         ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres), StoreNamer());
INSTANTIATE_TEST_SUITE_P(Stores, VerifierCheckTest,
                         ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres), StoreNamer());
INSTANTIATE_TEST_SUITE_P(Stores, BlockGuessingTest,
                         ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres), StoreNamer());

}  // namespace
}  // namespace notesvc::testing
