/*
 * Takes JSON operation records and picks a handler by their "cmd" member. Client creation and
 * removal are answered on the spot; an HTTP request is checked, built and packed with its resolver
 * into an Exchange, which a transfer loop then carries on. Handlers borrow the resolver by
 * reference until that hand-over, so a failure before it can still be answered here. The transfer
 * loops are shared by all requests and start with the first one that passes its checks.
 */
#include "relay/relay.h"

#include <limits>

#include "relay/errors.h"
#include "relay/http_request.h"
#include "relay/proxy_settings.h"
#include "relay/request_record.h"

namespace quorvi::relay {
namespace {

using Json = nlohmann::json;

// Reads the `client` member; an error when absent or not a u32.
Result<std::uint32_t> read_client_id(const Json& message) {
  const auto client = message.find("client");
  if (client == message.end()) return Error{missing_field("client")};
  if (!client->is_number_integer()) return Error{invalid_type(*client, "u32")};
  // The JSON parser stores non-negative integers as unsigned, so -1 fails the first test and
  // 4294967296 the second. Both get the value error; 1.5 has already got the type error.
  if (client->is_number_unsigned() &&
      client->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(client->get<std::uint64_t>());
  }
  return Error{invalid_value(*client, "u32")};
}

bool is_duration(const Json& value) {
  const auto whole = [](const Json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<long long>() >= 0);
  };
  if (whole(value)) return true;
  return value.is_object() && value.contains("secs") && value.contains("nanos") &&
         whole(value["secs"]) && whole(value["nanos"]);
}

// The options of "createClient" have no effect; their shape is still
// checked so a malformed call is refused as one.
Result<void> check_client_options(const Json& options) {
  if (options.is_null()) return {};
  if (!options.is_object()) return Error{invalid_type(options, "client options")};
  if (const auto it = options.find("maxRedirections");
      it != options.end() && !it->is_null() && !it->is_number_integer()) {
    return Error{invalid_type(*it, "an integer")};
  }
  if (const auto it = options.find("connectTimeout");
      it != options.end() && !it->is_null() && !is_duration(*it)) {
    return Error{invalid_type(*it, "a duration")};
  }
  return {};
}

}  // namespace

// A worker count of 0 becomes 1, since next_loop divides by the number of loops. The settings are
// filled by position, and the two timeouts share a type, so swapping them would still compile.
Relay::Relay(UrlScope scope, RelayOptions options)
    : settings_{std::move(scope),         TlsTrust(std::move(options.extra_ca_file)),
                options.connect_timeout,  options.read_timeout,
                options.max_redirects,    options.max_header_fields,
                options.max_header_bytes, options.max_body_bytes},
      workers_(options.workers == 0 ? 1 : options.workers),
      proxy_loopback_(options.proxy_loopback) {}

// Members go in reverse order of declaration: engine_ before settings_, and inside Engine the
// loops before curl_global, so no loop outlives libcurl's set-up.
Relay::~Relay() = default;

TransferLoop& Relay::next_loop() {
  // The engine is stored only once complete. If a loop fails to start, the exception leaves the
  // flag unset and the next request tries again.
  std::call_once(engine_started_, [this] {
    auto engine = std::make_unique<Engine>();
    for (std::size_t i = 0; i < workers_; ++i) {
      engine->loops.push_back(std::make_unique<TransferLoop>());
    }
    engine_ = std::move(engine);
  });
  // Round robin: with two loops, turns 0, 1, 2 use loops 0, 1, 0. Relaxed order is enough for a
  // mere counter, as call_once already makes engine_ visible to the caller.
  const std::size_t turn = next_loop_.fetch_add(1, std::memory_order_relaxed);
  return *engine_->loops[turn % engine_->loops.size()];
}

void Relay::dispatch(const Json& message, bridge::Resolver resolver) noexcept {
  try {
    route(message, resolver);
  } catch (const std::exception& error) {
    // The resolver is still here unless the call was handed on (and then
    // answered or owned elsewhere); a settled one ignores this.
    try {
      // Building or sending the rejection may throw as well, and an exception leaving this
      // noexcept function would end the process.
      resolver.reject(network_error(failure::internal(error.what())));
    } catch (...) {
    }
  } catch (...) {
  }
}

void Relay::route(const Json& message, bridge::Resolver& resolver) {
  if (!message.is_object()) return resolver.reject(invalid_type(message, "an operation record"));
  const auto cmd = message.find("cmd");
  if (cmd == message.end()) return resolver.reject(missing_field("cmd"));
  if (!cmd->is_string()) return resolver.reject(invalid_type(*cmd, "a string"));
  const std::string& name = cmd->get_ref<const std::string&>();
  if (name == "createClient") return create_client(message, resolver);
  if (name == "httpRequest") return http_request(message, resolver);
  if (name == "dropClient") return drop_client(message, resolver);
  resolver.reject(unknown_variant(name, "one of `createClient`, `httpRequest`, `dropClient`"));
}

void Relay::create_client(const Json& message, bridge::Resolver& resolver) {
  const auto options = message.find("options");
  if (auto checked = check_client_options(options == message.end() ? Json() : *options); !checked) {
    return resolver.reject(checked.error().text);
  }
  resolver.respond(clients_.create());
}

void Relay::drop_client(const Json& message, bridge::Resolver& resolver) {
  const auto id = read_client_id(message);
  if (!id) return resolver.reject(id.error().text);
  clients_.drop(*id);
  resolver.respond(nullptr);
}

void Relay::http_request(const Json& message, bridge::Resolver& resolver) {
  // Taken before any parsing, so build_http_request gets the time of arrival, not the end of the
  // checks.
  const auto now = std::chrono::steady_clock::now();
  const auto id = read_client_id(message);
  if (!id) return resolver.reject(id.error().text);

  const auto options = message.find("options");
  if (options == message.end()) return resolver.reject(missing_field("options"));
  auto read = read_request_record(*options);
  if (!read) return resolver.reject(read.error().text);
  RequestRecord& record = *read;

  // Nothing outside the scope is ever contacted, not even to fail there.
  if (!settings_.scope.allows(record.url.href)) {
    return resolver.reject(out_of_scope(record.url.href));
  }
  if (!clients_.contains(*id)) {
    return resolver.reject(std::string(kClientNotFound));
  }

  auto built = build_http_request(std::move(record), now);
  if (!built) return resolver.reject(built.error().text);
  ProxySettings proxy = read_proxy_environment();
  proxy.proxy_loopback = proxy_loopback_;
  // The resolver moves into the exchange, so this function must not answer the call after this
  // point.
  auto exchange = std::make_unique<Exchange>(settings_, std::move(built).value(), std::move(proxy),
                                             std::move(resolver));
  next_loop().submit(std::move(exchange));
}

}  // namespace quorvi::relay
