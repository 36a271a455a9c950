// The authenticated endpoints: profile, list, create, delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "notes.h"
#include "test_support.h"

namespace notesvc::testing {
namespace {

using nlohmann::json;

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Runs once per store.
class NotesApiTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override { service.start(); }

  Reply list(const Session& session, const std::string& query = "?lastId=0") {
    return service.http().get("/note/get-note-list" + query, session.headers());
  }
  Reply create(const Session& session, const std::string& body) {
    return service.http().post("/note/create-note", body, session.headers());
  }
  Reply remove(const Session& session, const std::string& body) {
    return service.http().post("/note/delete-note", body, session.headers());
  }
  static std::vector<std::int64_t> ids(const Reply& reply) {
    std::vector<std::int64_t> out;
    for (const auto& note : reply.data()) out.push_back(note.at("id").get<std::int64_t>());
    return out;
  }

  ServiceFixture service{GetParam()};
};

TEST_P(NotesApiTest, ProfileHasIdNicknameAndAvatarUrl) {
  service.add_user("alice", "爱丽丝", "https://example.com/a.png");
  service.add_user("bob");
  const Session alice = service.sign_in("alice");
  const Session bob = service.sign_in("bob");

  const Reply a = service.http().get("/note/get-user-profile", alice.headers());
  ASSERT_EQ(a.code(), 0) << a.body;
  EXPECT_GT(a.data().at("id").get<std::int64_t>(), 0);
  EXPECT_EQ(a.data().at("nickname"), "爱丽丝");
  EXPECT_EQ(a.data().at("avatar_url"), "https://example.com/a.png");

  const Reply b = service.http().get("/note/get-user-profile", bob.headers());
  ASSERT_EQ(b.code(), 0) << b.body;
  EXPECT_NE(b.data().at("id"), a.data().at("id"));
  EXPECT_EQ(b.data().at("nickname"), "bob");  // the name when no nickname was given
  EXPECT_EQ(b.data().at("avatar_url"), "");
}

// Every authenticated endpoint refuses the same bad credentials.
TEST_P(NotesApiTest, EveryAuthenticatedEndpointChecksTokenAndAppId) {
  const Session alice = service.sign_in("alice");
  const Session expired = service.sign_in("erin");
  service.advance(3600);  // erin's token (and alice's) reach their expiry...
  const Session fresh = service.sign_in("alice");  // ...alice signs in again

  struct Case {
    const char* name;
    httplib::Headers headers;
    int code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no headers", {}, 40300, "应用标识无效"},
      {"no token", {{"X-Auth-AppId", kAppId}}, 40100, "请先登录"},
      {"wrong token", auth_headers(std::string(64, '0')), 40101, "登录已过期，请重新登录"},
      {"malformed token", auth_headers("not a token"), 40101, "登录已过期，请重新登录"},
      {"expired token", auth_headers(expired.token), 40101, "登录已过期，请重新登录"},
      {"old token", auth_headers(alice.token), 40101, "登录已过期，请重新登录"},
      {"not bearer",
       {{"Authorization", "Basic " + fresh.token}, {"X-Auth-AppId", kAppId}},
       40101,
       "登录已过期，请重新登录"},
      {"wrong app id", auth_headers(fresh.token, "13579"), 40300, "应用标识无效"},
      {"no app id", {{"Authorization", "Bearer " + fresh.token}}, 40300, "应用标识无效"},
  };
  struct Call {
    const char* method;
    const char* path;
    const char* body;
  };
  const std::vector<Call> calls = {
      {"GET", "/note/get-user-profile", ""},
      {"GET", "/note/get-note-list?lastId=0", ""},
      {"POST", "/note/create-note", R"({"content":"x"})"},
      {"POST", "/note/delete-note", R"({"id":1})"},
  };
  for (const auto& call : calls) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(call.path) + " / " + c.name);
      const Reply reply = std::string(call.method) == "GET"
                              ? service.http().get(call.path, c.headers)
                              : service.http().post(call.path, call.body, c.headers);
      EXPECT_EQ(reply.code(), c.code) << reply.body;
      EXPECT_EQ(reply.message(), c.message);
      EXPECT_TRUE(reply.data().is_null());
    }
  }
  // Nothing was created by the refused calls.
  const Reply notes = list(fresh);
  ASSERT_EQ(notes.code(), 0);
  EXPECT_TRUE(notes.data().empty());
  // The client's own spelling of the headers works (lower case scheme too).
  EXPECT_EQ(service.http()
                .get("/note/get-user-profile",
                     {{"authorization", "bearer " + fresh.token}, {"x-auth-appid", kAppId}})
                .code(),
            0);
}

TEST_P(NotesApiTest, CreatedNoteIsReturnedAndListedNewestFirst) {
  const Session alice = service.sign_in("alice");
  const Reply first = create(alice, json{{"content", "first"}}.dump());
  ASSERT_EQ(first.code(), 0) << first.body;
  EXPECT_EQ(first.data().at("content"), "first");
  const std::string created_at = first.data().at("created_at");
  EXPECT_TRUE(std::regex_match(created_at, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
      << created_at;
  service.advance(5);
  service.create_note(alice, "second");
  service.create_note(alice, "third");

  const Reply notes = list(alice);
  ASSERT_EQ(notes.code(), 0) << notes.body;
  ASSERT_EQ(notes.data().size(), 3u);
  EXPECT_EQ(notes.data()[0].at("content"), "third");
  EXPECT_EQ(notes.data()[2].at("content"), "first");
  EXPECT_EQ(notes.data()[2].at("id"), first.data().at("id"));
  EXPECT_EQ(notes.data()[2].at("created_at"), created_at);
  const auto listed = ids(notes);
  EXPECT_TRUE(std::is_sorted(listed.rbegin(), listed.rend()));
}

TEST_P(NotesApiTest, NoteTextIsKeptByteForByte) {
  const Session alice = service.sign_in("alice");
  const std::vector<std::string> texts = {
      "  leading and trailing spaces  ",
      "line one\nline two\r\n\n",
      "\t tabs\tand 中文、emoji 😀 and \u202E bidi override",
      std::string("embedded\0nul", 12),
      "\"quotes\" \\backslash\\ </script>",
      " ",
      std::string(kMaxNoteBytes, 'x'),
      std::string(kMaxNoteBytes / 3, '\0') + "\xE4\xB8\xAD",  // escapes to ~6x in JSON
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(json(text).dump().substr(0, 60));
    const Reply created = create(alice, json{{"content", text}}.dump());
    ASSERT_EQ(created.code(), 0) << created.body.substr(0, 200);
    EXPECT_EQ(created.data().at("content").get<std::string>(), text);
    const Reply notes = list(alice);
    ASSERT_EQ(notes.code(), 0);
    EXPECT_EQ(notes.data()[0].at("content").get<std::string>(), text);
  }
  service.restart();
  const Reply after = list(alice);
  ASSERT_EQ(after.data().size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(after.data()[texts.size() - 1 - i].at("content").get<std::string>(), texts[i]);
  }
}

TEST_P(NotesApiTest, CreateRefusesBadBodies) {
  const Session alice = service.sign_in("alice");
  struct Case {
    const char* name;
    std::string body;
    int code;
  };
  const std::vector<Case> cases = {
      {"not JSON", "content=hello", 40000},
      {"truncated JSON", R"({"content":"hel)", 40000},
      {"empty body", "", 40000},
      {"array", R"(["hello"])", 40000},
      {"string", R"("hello")", 40000},
      {"missing member", R"({"text":"hello"})", 40000},
      {"number", R"({"content":42})", 40000},
      {"null", R"({"content":null})", 40000},
      {"object", R"({"content":{"text":"hello"}})", 40000},
      {"invalid UTF-8", "{\"content\":\"\xC3\x28\"}", 40000},
      {"lone surrogate", R"({"content":"\ud800"})", 40000},
      {"deeply nested", "{\"content\":" + std::string(60000, '[') + std::string(60000, ']') + "}",
       40000},
      {"empty text", R"({"content":""})", 40002},
      {"one byte too long", json{{"content", std::string(kMaxNoteBytes + 1, 'x')}}.dump(), 40001},
      {"too long in bytes, not characters", json{{"content", repeat("中", 3334)}}.dump(), 40001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = create(alice, c.body);
    EXPECT_EQ(reply.code(), c.code) << reply.body;
    EXPECT_FALSE(reply.message().empty());
    EXPECT_EQ(reply.status, 400);
  }
  EXPECT_EQ(create(alice, R"({"content":""})").message(), "内容不能为空");
  EXPECT_EQ(create(alice, json{{"content", std::string(kMaxNoteBytes + 1, 'x')}}.dump()).message(),
            "内容过长（最多 10000 字节）");
  EXPECT_TRUE(list(alice).data().empty());
}

TEST_P(NotesApiTest, OversizedBodiesAreRefusedWithAnEnvelope) {
  const Session alice = service.sign_in("alice");
  const std::string huge = json{{"content", std::string(1024 * 1024, 'x')}}.dump();
  for (const char* path : {"/note/create-note", "/note/delete-note", "/note/check-login-ticket"}) {
    SCOPED_TRACE(path);
    const Reply reply = service.http().post(path, huge, alice.headers());
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.code(), 41300) << reply.body;
    EXPECT_EQ(reply.message(), "请求内容过大");
  }
  EXPECT_TRUE(list(alice).data().empty());
}

TEST_P(NotesApiTest, DeleteRemovesOnlyTheUsersOwnNote) {
  const Session alice = service.sign_in("alice");
  const Session bob = service.sign_in("bob");
  const std::int64_t keep = service.create_note(alice, "keep");
  const std::int64_t drop = service.create_note(alice, "drop");
  const std::int64_t bobs = service.create_note(bob, "bob's");

  const Reply deleted = remove(alice, json{{"id", drop}}.dump());
  EXPECT_EQ(deleted.code(), 0) << deleted.body;
  EXPECT_EQ(ids(list(alice)), std::vector<std::int64_t>{keep});

  struct Case {
    const char* name;
    std::string body;
    int code;
  };
  const std::vector<Case> cases = {
      {"already deleted", json{{"id", drop}}.dump(), 40402},
      {"another user's note", json{{"id", bobs}}.dump(), 40402},
      {"never existed", R"({"id":999999})", 40402},
      {"zero", R"({"id":0})", 40402},
      {"negative", R"({"id":-1})", 40402},
      {"huge", R"({"id":18446744073709551615})", 40402},
      {"id as text", json{{"id", std::to_string(keep)}}.dump(), 40000},
      {"fraction", R"({"id":1.5})", 40000},
      {"missing id", R"({})", 40000},
      {"not JSON", "id=1", 40000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = remove(alice, c.body);
    EXPECT_EQ(reply.code(), c.code) << reply.body;
    EXPECT_FALSE(reply.message().empty());
  }
  EXPECT_EQ(remove(alice, json{{"id", bobs}}.dump()).message(), "笔记不存在");
  // Bob still has his note, alice still has hers and cannot see bob's.
  EXPECT_EQ(ids(list(bob)), std::vector<std::int64_t>{bobs});
  EXPECT_EQ(ids(list(alice)), std::vector<std::int64_t>{keep});
}

TEST_P(NotesApiTest, LastIdListsOlderNotes) {
  const Session alice = service.sign_in("alice");
  std::vector<std::int64_t> created;
  for (int i = 0; i < 5; ++i) created.push_back(service.create_note(alice, std::to_string(i)));
  const std::vector<std::int64_t> newest_first(created.rbegin(), created.rend());

  EXPECT_EQ(ids(list(alice, "")), newest_first);
  EXPECT_EQ(ids(list(alice, "?lastId=0")), newest_first);
  EXPECT_EQ(ids(list(alice, "?lastId=" + std::to_string(created[3]))),
            (std::vector<std::int64_t>{created[2], created[1], created[0]}));
  EXPECT_TRUE(ids(list(alice, "?lastId=" + std::to_string(created[0]))).empty());

  for (const char* bad :
       {"?lastId=-1", "?lastId=abc", "?lastId=", "?lastId=1x", "?lastId=99999999999999999999"}) {
    SCOPED_TRACE(bad);
    const Reply reply = list(alice, bad);
    EXPECT_EQ(reply.code(), 40003) << reply.body;
  }
}

// Text that JSON escapes grows up to sixfold ("\u0001" for a control
// character): a page is cut by its size as well as its count, and paging by
// lastId still reaches every note once.
TEST_P(NotesApiTest, PagesAreCutByTheirSizeAndPagingReachesEveryNote) {
  struct Case {
    const char* name;
    std::string unit;  // repeated to 10,000 bytes, less a number that tells the notes apart
    int notes;         // enough for at least two full pages
  };
  const std::vector<Case> cases = {
      {"control characters, six bytes each in JSON", "\x01", 40},
      {"quotes and backslashes, two bytes each", "\"\\", 110},
      {"text kept as it is", "笔记", 220},
  };
  int writers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Session session = service.sign_in("writer" + std::to_string(++writers));
    std::set<std::string> written;
    for (int i = 0; i < c.notes; ++i) {
      const std::string number = std::to_string(1'000'000 + i);
      std::string content =
          repeat(c.unit, static_cast<int>((kMaxNoteBytes - number.size()) / c.unit.size()));
      content += number;
      ASSERT_LE(content.size(), kMaxNoteBytes);
      service.create_note(session, content);
      written.insert(content);
    }

    std::vector<json> notes;
    std::vector<json> pages;
    std::int64_t last_id = 0;
    for (;;) {
      const Reply page = list(session, "?lastId=" + std::to_string(last_id));
      ASSERT_EQ(page.code(), 0) << page.body.substr(0, 200);
      if (page.data().empty()) break;
      // The envelope around the notes is a few dozen bytes.
      EXPECT_LE(page.data().dump().size(), kMaxNotePageBytes);
      EXPECT_LE(page.body.size(), kMaxNotePageBytes + 64);
      pages.push_back(page.data());
      for (const json& note : page.data()) notes.push_back(note);
      last_id = notes.back().at("id").get<std::int64_t>();
    }
    EXPECT_GE(pages.size(), 3U);
    // Each page but the last is as full as it can be: the next note would
    // not have fitted.
    for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
      EXPECT_GT(pages[i].dump().size() + 1 + pages[i + 1].front().dump().size(), kMaxNotePageBytes)
          << "page " << i;
    }
    expect_listed_once(notes, written);
    EXPECT_EQ(notes.size(), written.size());
  }
}

TEST_P(NotesApiTest, UnknownPathsAndWrongMethodsGetAnEnvelope) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    int code;
  };
  const std::vector<Case> cases = {
      {"GET", "/", 404, 40400},
      {"GET", "/note/nope", 404, 40400},
      {"POST", "/note/get-note-listing", 404, 40400},
      {"GET", "/note/create-note", 405, 40500},
      {"POST", "/note/get-user-profile", 405, 40500},
      {"GET", "/note/check-login-ticket", 405, 40500},
      {"PUT", "/note/delete-note", 405, 40500},
      {"DELETE", "/note/delete-note", 405, 40500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Reply reply = service.http().send(c.method, c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.code(), c.code) << reply.body;
    EXPECT_FALSE(reply.message().empty());
  }
}

TEST_P(NotesApiTest, NotesSurviveARestart) {
  const Session alice = service.sign_in("alice");
  const std::int64_t id = service.create_note(alice, "still here");
  service.restart();
  const Reply notes = list(alice);  // the token survives too
  ASSERT_EQ(notes.code(), 0) << notes.body;
  EXPECT_EQ(ids(notes), std::vector<std::int64_t>{id});
}

TEST_P(NotesApiTest, ConcurrentClientsEndWithAConsistentList) {
  const std::vector<Session> users = {service.sign_in("alice"), service.sign_in("bob")};
  constexpr int kClients = 8;
  constexpr int kNotesEach = 12;
  std::mutex mutex;
  std::vector<std::set<std::int64_t>> expected(users.size());
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const Session& session = users[static_cast<std::size_t>(c % 2)];
      Http http = service.http();
      std::set<std::int64_t> kept;
      for (int i = 0; i < kNotesEach; ++i) {
        const std::string text = "client " + std::to_string(c) + " note " + std::to_string(i);
        const Reply created =
            http.post("/note/create-note", json{{"content", text}}.dump(), session.headers());
        if (created.code() != 0) {
          const std::lock_guard lock(mutex);
          failures.push_back("create: " + created.body);
          continue;
        }
        const std::int64_t id = created.data().at("id");
        if (i % 3 == 0) {
          const Reply deleted =
              http.post("/note/delete-note", json{{"id", id}}.dump(), session.headers());
          if (deleted.code() != 0) {
            const std::lock_guard lock(mutex);
            failures.push_back("delete: " + deleted.body);
          }
        } else {
          kept.insert(id);
        }
      }
      const std::lock_guard lock(mutex);
      expected[static_cast<std::size_t>(c % 2)].insert(kept.begin(), kept.end());
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_TRUE(failures.empty()) << failures.front();

  for (std::size_t u = 0; u < users.size(); ++u) {
    SCOPED_TRACE(u);
    const auto listed = ids(list(users[u]));
    const std::vector<std::int64_t> want(expected[u].rbegin(), expected[u].rend());
    EXPECT_EQ(listed, want);  // exactly the survivors, newest first, no duplicates
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(kClients / 2 * (kNotesEach * 2 / 3)));
  }
}

TEST_P(NotesApiTest, RequestLogCarriesNoSecrets) {
  service.stop();
  std::mutex mutex;
  std::vector<std::string> lines;
  service.start([&](const std::string& line) {
    const std::lock_guard lock(mutex);
    lines.push_back(line);
  });
  service.add_user("alice");
  const std::string ticket = service.new_ticket();
  service.http().get("/login/approve?ticket=" + ticket);
  service.http().get("/login/qrcode.svg?ticket=" + ticket);
  httplib::Client cli("127.0.0.1", service.port());
  cli.Post("/login/approve",
           httplib::Params{{"ticket", ticket}, {"name", "alice"}, {"password", kPassword}});
  const Reply check =
      service.http().post("/note/check-login-ticket", json{{"ticket", ticket}}.dump());
  const std::string token = check.data().at("token");
  service.http().get("/note/get-note-list?lastId=0", auth_headers(token));
  service.stop();  // the logger runs after the answer; stop() waits for it

  ASSERT_GE(lines.size(), 6u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find(ticket), std::string::npos);
    EXPECT_EQ(line.find(token), std::string::npos);
    EXPECT_EQ(line.find(kPassword), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
  // Lines come in the order answers finish, not the order of the requests.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(" 127.0.0.1 GET /note/get-note-list 200 ") != std::string::npos;
  }));
}

INSTANTIATE_TEST_SUITE_P(Stores, NotesApiTest,
                         ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres), StoreNamer());

}  // namespace
}  // namespace notesvc::testing
