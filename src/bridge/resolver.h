#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace quorvi::bridge {

// Answers one page call exactly once: fulfils or rejects the promise the page
// holds for it. Safe to move to, and settle from, any thread; whoever builds
// the resolver decides how the answer reaches the page.
class Resolver {
 public:
  // `fulfilled` is true for respond(), false for reject() and fail().
  using Settle = std::function<void(bool fulfilled, const nlohmann::json& value)>;

  explicit Resolver(Settle settle) : settle_(std::move(settle)) {}

  Resolver(Resolver&&) noexcept = default;
  Resolver& operator=(Resolver&&) noexcept = default;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The promise is fulfilled with `value`.
  void respond(const nlohmann::json& value) { settle(true, value); }
  // The promise is rejected with `value`.
  void reject(const nlohmann::json& value) { settle(false, value); }
  // The promise is rejected with the description, as a JSON string.
  void fail(std::string_view description) { settle(false, nlohmann::json(description)); }

 private:
  void settle(bool fulfilled, const nlohmann::json& value) {
    // A second answer is a bug in the caller; the page must see only one.
    if (!settle_) return;
    auto settle = std::move(settle_);
    settle_ = nullptr;
    settle(fulfilled, value);
  }

  Settle settle_;
};

// The application's one command handler: name, argument object, resolver.
using CommandHandler =
    std::function<void(std::string_view command, const nlohmann::json& args, Resolver resolver)>;

// The built-in service groups (the relay): group name, `message`, resolver.
using ServiceDispatch =
    std::function<void(std::string_view group, const nlohmann::json& message, Resolver resolver)>;

// Hands a script to the page for evaluation. Callable from any thread: the
// platform layer moves the script to the main loop before touching the view.
using ScriptSink = std::function<void(std::string script)>;

// Carries the reply text of one call back to the document that posted the
// record. Callable from any thread, like ScriptSink.
using ReplySink = std::function<void(std::string text)>;

}  // namespace quorvi::bridge
