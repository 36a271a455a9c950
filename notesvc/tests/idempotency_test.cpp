// create-note's Idempotency-Key: a retried create answers the note the first
// attempt made, on either store and across instances.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

#include "test_support.h"

namespace notesvc::testing {
namespace {

using nlohmann::json;

Reply create(Http http, const Session& session, const std::string& content,
             const std::optional<std::string>& key) {
  httplib::Headers headers = session.headers();
  if (key) headers.emplace("Idempotency-Key", *key);
  return http.post("/note/create-note", json{{"content", content}}.dump(), headers);
}

std::size_t note_count(Http http, const Session& session) {
  const Reply listed = http.get("/note/get-note-list?lastId=0", session.headers());
  EXPECT_EQ(listed.code(), 0) << listed.body;
  return listed.code() == 0 ? listed.data().size() : 0;
}

class IdempotencyKeyTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override { service.start(); }
  ServiceFixture service{GetParam()};
};

// Two creates in a row; what the second answers and how many notes exist.
TEST_P(IdempotencyKeyTest, SecondCreateWithAKeyFollowsTheTable) {
  struct Attempt {
    const char* user;
    std::optional<std::string> key;
    const char* content;
  };
  struct Case {
    const char* name;
    Attempt first;
    std::int64_t seconds_between;
    Attempt second;
    int code;           // of the second answer
    bool same_id;       // the second answer names the first note
    std::size_t notes;  // alice's and bob's notes together afterwards
  };
  const std::string k = "0f8e2a56-0b1c-4c8e-9d0e-6f3a7b9c1d2e";
  const std::vector<Case> cases = {
      {"same key, same content", {"alice", k, "hi"}, 5, {"alice", k, "hi"}, 0, true, 1},
      {"same key, other content", {"alice", k, "hi"}, 5, {"alice", k, "bye"}, 42200, false, 1},
      {"same key, other user", {"alice", k, "hi"}, 5, {"bob", k, "hi"}, 0, false, 2},
      {"same key just before a day", {"alice", k, "hi"}, 86399, {"alice", k, "hi"}, 0, true, 1},
      {"same key after a day", {"alice", k, "hi"}, 86400, {"alice", k, "hi"}, 0, false, 2},
      {"other key, same content", {"alice", k, "hi"}, 5, {"alice", "other", "hi"}, 0, false, 2},
      {"no key twice",
       {"alice", std::nullopt, "hi"},
       5,
       {"alice", std::nullopt, "hi"},
       0,
       false,
       2},
      {"key with a space", {"alice", k, "hi"}, 5, {"alice", "a b", "hi"}, 40004, false, 1},
      {"key over 255 bytes",
       {"alice", k, "hi"},
       5,
       {"alice", std::string(256, 'k'), "hi"},
       40004,
       false,
       1},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh users per case, so counts start from nothing.
    const std::string suffix = std::to_string(round++);
    Session alice = service.sign_in("alice" + suffix);
    Session bob = service.sign_in("bob" + suffix);
    const auto session = [&](const char* user) {
      return std::string(user) == "alice" ? alice : bob;
    };
    const Reply first = create(service.http(), session(c.first.user), c.first.content, c.first.key);
    ASSERT_EQ(first.code(), 0) << first.body;
    service.advance(c.seconds_between);
    // The fixture's tokens live an hour: a day later the users sign in again.
    alice = service.sign_in("alice" + suffix);
    bob = service.sign_in("bob" + suffix);
    const Reply second =
        create(service.http(), session(c.second.user), c.second.content, c.second.key);
    EXPECT_EQ(second.code(), c.code) << second.body;
    if (c.code == 0) {
      EXPECT_EQ(second.data().at("id") == first.data().at("id"), c.same_id) << second.body;
      EXPECT_EQ(second.data().at("content"), c.second.content);
    } else {
      EXPECT_TRUE(second.data().is_null());
      EXPECT_FALSE(second.message().empty());
    }
    EXPECT_EQ(note_count(service.http(), alice) + note_count(service.http(), bob), c.notes);
  }
}

// A retry whose first attempt's note was deleted meanwhile does not bring it back.
TEST_P(IdempotencyKeyTest, ReplayAfterDeleteCreatesNothing) {
  const Session alice = service.sign_in("alice");
  const Reply first = create(service.http(), alice, "gone", "key-1");
  ASSERT_EQ(first.code(), 0) << first.body;
  const Reply deleted = service.http().post(
      "/note/delete-note", json{{"id", first.data().at("id")}}.dump(), alice.headers());
  ASSERT_EQ(deleted.code(), 0) << deleted.body;
  const Reply again = create(service.http(), alice, "gone", "key-1");
  ASSERT_EQ(again.code(), 0) << again.body;
  EXPECT_EQ(again.data().at("id"), first.data().at("id"));
  EXPECT_EQ(note_count(service.http(), alice), 0U);
}

// Eight clients send one key at the same instant: one note, one id for all.
TEST_P(IdempotencyKeyTest, ConcurrentRetriesOfOneKeyMakeOneNote) {
  const Session alice = service.sign_in("alice");
  constexpr int kClients = 8;
  std::vector<Reply> replies(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back(
        [&, c] { replies[c] = create(service.http(), alice, "once", "the-one-key"); });
  }
  for (auto& client : clients) client.join();
  std::set<std::int64_t> ids;
  for (const Reply& reply : replies) {
    ASSERT_EQ(reply.code(), 0) << reply.body;
    ids.insert(reply.data().at("id").get<std::int64_t>());
  }
  EXPECT_EQ(ids.size(), 1U);
  EXPECT_EQ(note_count(service.http(), alice), 1U);
}

INSTANTIATE_TEST_SUITE_P(Stores, IdempotencyKeyTest,
                         ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres), StoreNamer());

// Two instances on one PostgreSQL database, each sent the same key by
// several clients at once: still one note.
TEST(IdempotencyKeyTwoInstancesTest, RacingInstancesCreateOneNote) {
  ServiceFixture a{StoreKind::kPostgres};
  a.start();
  ServiceFixture b{a.db_location()};
  b.start();
  const Session alice = a.sign_in("alice");
  constexpr int kRounds = 20;
  constexpr int kClientsPerInstance = 3;
  for (int round = 0; round < kRounds; ++round) {
    const std::string key = "race-" + std::to_string(round);
    std::vector<Reply> replies(2 * kClientsPerInstance);
    std::vector<std::thread> clients;
    for (int c = 0; c < 2 * kClientsPerInstance; ++c) {
      ServiceFixture& instance = c % 2 == 0 ? a : b;
      clients.emplace_back([&, c] { replies[c] = create(instance.http(), alice, key, key); });
    }
    for (auto& client : clients) client.join();
    std::set<std::int64_t> ids;
    for (const Reply& reply : replies) {
      ASSERT_EQ(reply.code(), 0) << reply.body;
      ids.insert(reply.data().at("id").get<std::int64_t>());
    }
    EXPECT_EQ(ids.size(), 1U) << key;
  }
  EXPECT_EQ(note_count(a.http(), alice), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace notesvc::testing
