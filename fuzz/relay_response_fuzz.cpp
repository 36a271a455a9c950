// Feeds the input to the relay as a server's answer: status line, header
// fields, chunked framing, gzip/deflate bodies and the response record of
// every response kind, through a real libcurl transfer on a loopback TCP
// connection (one per hop; a redirect gets the same answer again).
// First byte: the response kind (1 JSON, 2 Text, 3 Binary) and whether the
// request is a HEAD; the rest is what the server sends, then it closes.
// Besides "no crash", every request gets exactly one answer: a response
// record of the right shape, or a rejection text in its documented form.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/reply_text.h"
#include "relay/curl_handles.h"
#include "relay/exchange.h"
#include "relay/http_request.h"
#include "relay/request_record.h"

namespace {

using nlohmann::json;
using namespace quorvi::relay;

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A listening socket on 127.0.0.1, the one server every hop connects to.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    check(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(fd_.get(), 16) == 0 &&
              ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "loopback listener");
    port_ = ntohs(address.sin_port);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The next connection, once libcurl has made it; -1 while there is none.
  int accept() const { return ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  Fd fd_;
  std::uint16_t port_ = 0;
};

// Sends the whole answer and closes the sending side. Far below the socket
// buffers for inputs of fuzzing size; the rest of a bigger seed is cut.
void answer_on(int fd, std::string_view answer) {
  while (!answer.empty()) {
    const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent <= 0) break;
    answer.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(fd, SHUT_WR);
}

struct Outcome {
  int answers = 0;
  bool fulfilled = false;
  json value;
};

void check_record(const json& record, ResponseKind kind, const std::string& reply_url,
                  std::size_t body_limit) {
  check(record.is_object() && record.size() == 5, "record has five members");
  check(record["url"] == reply_url, "record url is the requested one");
  check(record["status"].is_number_integer() && record["status"] >= 100 && record["status"] <= 999,
        "status is a three-digit code");
  const json& headers = record["headers"];
  const json& raw = record["rawHeaders"];
  check(headers.is_object() && raw.is_object() && headers.size() == raw.size(),
        "headers and rawHeaders name the same fields");
  for (const auto& [name, value] : headers.items()) {
    for (const char c : name) check(!(c >= 'A' && c <= 'Z'), "header names are lower case");
    check(value.is_string(), "header values are text");
    check(raw.contains(name) && raw[name].is_array() && !raw[name].empty() &&
              raw[name].back() == value,
          "headers hold the last raw value");
  }
  const json& data = record["data"];
  switch (kind) {
    case ResponseKind::Text:
      check(data.is_string(), "Text data is text");
      break;
    case ResponseKind::Binary:
      check(data.is_array() && data.size() <= body_limit, "Binary data is an array");
      for (const json& byte : data) {
        check(byte.is_number_unsigned() && byte <= 255, "Binary data holds bytes");
      }
      break;
    case ResponseKind::Json:
      break;
  }
}

void check_rejection(const json& value) {
  check(value.is_string() && !value.get_ref<const std::string&>().empty(),
        "a rejection is a non-empty text");
  const std::string& text = value.get_ref<const std::string&>();
  constexpr std::string_view kNetwork = "Network Error: ";
  if (!text.starts_with(kNetwork)) {
    // Only a header value that is not UTF-8 (in the decoder's words: a bad
    // sequence, or one cut short at the end) and a redirect out of scope are
    // reported without the form.
    check(text.starts_with("invalid utf-8 sequence") ||
              text.starts_with("incomplete utf-8 byte sequence") ||
              text.starts_with("url not allowed on the configured scope: "),
          "rejection in a documented form");
    return;
  }
  const std::string_view failures = std::string_view(text).substr(kNetwork.size());
  const std::size_t half = (failures.size() - 2) / 2;
  check(failures.size() >= 2 && failures.size() % 2 == 0 && failures.substr(half, 2) == ": " &&
            failures.substr(0, half) == failures.substr(half + 2),
        "Network Error: F: F");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const CurlGlobal curl_global;
  static const Listener listener;
  static const MultiHandle multi(curl_multi_init());
  // Small limits, so inputs of fuzzing size reach them.
  static const ExchangeSettings settings{
      UrlScope::compile({listener.origin() + "/*"}).value(),
      TlsTrust(""),
      std::chrono::milliseconds(2000),
      std::chrono::milliseconds(2000),
      5,
      100,
      4096,
      64 * 1024,
  };

  const auto kind = static_cast<ResponseKind>(data[0] % 3 + 1);
  const bool head = (data[0] / 3) % 2 == 1;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto record = read_request_record(json{{"method", head ? "HEAD" : "GET"},
                                         {"url", listener.origin() + "/fuzz"},
                                         {"responseType", static_cast<int>(kind)}});
  check(record.ok(), "request record");
  auto built = build_http_request(std::move(record).value(), std::chrono::steady_clock::now());
  check(built.ok(), "request");
  const std::string reply_url = built->reply_url;

  Outcome outcome;
  Exchange exchange(settings, std::move(built).value(), ProxySettings{},
                    quorvi::bridge::Resolver([&](bool fulfilled, const json& value) {
                      ++outcome.answers;
                      outcome.fulfilled = fulfilled;
                      outcome.value = value;
                    }));

  // At most the first hop and five redirects, then a sixth redirect fails.
  for (int hops = 0; hops < 8; ++hops) {
    CURL* easy = exchange.begin_hop();
    if (easy == nullptr) break;
    check(curl_multi_add_handle(multi.get(), easy) == CURLM_OK, "transfer added");
    Fd server;
    std::optional<CURLcode> result;
    while (!result) {
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      if (server.get() < 0) {
        server = Fd(listener.accept());
        if (server.get() >= 0) answer_on(server.get(), answer);
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result = message->data.result;
        }
      }
      if (!result) curl_multi_poll(multi.get(), nullptr, 0, server.get() < 0 ? 1 : 100, nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy);
    if (!exchange.end_hop(*result)) break;
  }

  // For replaying one input by hand: what the page would get.
  static const bool print = std::getenv("RELAY_FUZZ_PRINT") != nullptr;
  if (print) {
    std::fprintf(
        stderr, "%s %s\n", outcome.fulfilled ? "fulfilled" : "rejected",
        outcome.value.dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 300).c_str());
  }
  check(outcome.answers == 1, "exactly one answer");
  if (outcome.fulfilled) {
    check_record(outcome.value, kind, reply_url, settings.max_body_bytes);
  } else {
    check_rejection(outcome.value);
  }
  // The answer goes to the page as a reply text.
  check(!quorvi::bridge::reply_text(1, outcome.value).empty(), "reply text");
  return 0;
}
