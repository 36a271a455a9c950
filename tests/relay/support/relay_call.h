// Calls into a Relay the way the bridge does, and waits for the answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "relay/relay.h"

namespace quorvi::relay::testing {

struct Answer {
  bool fulfilled = false;
  nlohmann::json value;
};

inline std::future<Answer> start_call(Relay& relay, const nlohmann::json& message) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  relay.dispatch(message, bridge::Resolver([promise](bool fulfilled, const nlohmann::json& value) {
                   promise->set_value(Answer{fulfilled, value});
                 }));
  return future;
}

// Waits for the answer; a generous bound keeps a hung request from hanging
// the test run.
inline Answer await_answer(std::future<Answer>& future) {
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within 60 s";
    return Answer{false, "no answer"};
  }
  return future.get();
}

inline Answer call(Relay& relay, const nlohmann::json& message) {
  auto future = start_call(relay, message);
  return await_answer(future);
}

// A client for `relay`, as the page's first "createClient" makes it.
inline std::uint32_t create_client(Relay& relay) {
  const Answer answer = call(relay, {{"cmd", "createClient"}});
  EXPECT_TRUE(answer.fulfilled) << answer.value;
  return answer.value.get<std::uint32_t>();
}

}  // namespace quorvi::relay::testing
