#include "relay/transfer_loop.h"

#include <chrono>

namespace quorvi::relay {
namespace {

// How often stalled reads are looked for while transfers run.
constexpr int kStallCheckMs = 50;
// Idle wait; submit() and the destructor wake the loop earlier.
constexpr int kIdleWaitMs = 1000;

}  // namespace

TransferLoop::TransferLoop()
    : multi_(curl_multi_init()), thread_([this](const std::stop_token& stop) { run(stop); }) {}

TransferLoop::~TransferLoop() {
  thread_.request_stop();
  wake();
  thread_.join();
}

void TransferLoop::wake() {
  if (wake_fd_.fd() >= 0) {
    wake_fd_.signal();
  } else if (multi_) {
    curl_multi_wakeup(multi_.get());
  }
}

void TransferLoop::submit(std::unique_ptr<Exchange> exchange) {
  bool idle = false;
  {
    const std::lock_guard lock(incoming_mutex_);
    // A non-empty queue has had its wake-up already and not yet been taken.
    idle = incoming_.empty();
    incoming_.push_back(std::move(exchange));
  }
  if (idle) wake();
}

void TransferLoop::start(std::unique_ptr<Exchange> exchange) {
  CURL* easy = exchange->begin_hop();
  if (easy == nullptr) return;  // already answered
  if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
    exchange->cancel();
    return;
  }
  running_.emplace(easy, std::move(exchange));
}

void TransferLoop::collect_finished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    curl_multi_remove_handle(multi_.get(), easy);
    auto node = running_.extract(easy);
    if (node.empty()) continue;
    if (node.mapped()->end_hop(result)) start(std::move(node.mapped()));
  }
}

void TransferLoop::stop_stalled() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->second->read_stalled(now)) {
      curl_multi_remove_handle(multi_.get(), it->first);
      it->second->fail_read_stalled();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

void TransferLoop::run(const std::stop_token& stop) {
  if (!multi_) {
    // Without a multi handle nothing can be sent; answer whatever arrives.
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kStallCheckMs));
      const std::lock_guard lock(incoming_mutex_);
      for (auto& exchange : incoming_) exchange->cancel();
      incoming_.clear();
    }
    return;
  }
  curl_waitfd wake_wait{wake_fd_.fd(), CURL_WAIT_POLLIN, 0};
  const unsigned wake_waits = wake_fd_.fd() >= 0 ? 1 : 0;
  std::vector<std::unique_ptr<Exchange>> arrived;
  while (!stop.stop_requested()) {
    {
      const std::lock_guard lock(incoming_mutex_);
      arrived.swap(incoming_);
    }
    for (auto& exchange : arrived) start(std::move(exchange));
    arrived.clear();

    int active = 0;
    curl_multi_perform(multi_.get(), &active);
    collect_finished();
    // Stalls are looked for on a fixed beat, not on every socket event:
    // with many transfers each look costs one query per transfer.
    if (const auto now = std::chrono::steady_clock::now(); now >= next_stall_check_) {
      stop_stalled();
      next_stall_check_ = now + std::chrono::milliseconds(kStallCheckMs);
    }
    wake_wait.revents = 0;
    curl_multi_poll(multi_.get(), wake_waits > 0 ? &wake_wait : nullptr, wake_waits,
                    running_.empty() ? kIdleWaitMs : kStallCheckMs, nullptr);
    if (wake_wait.revents != 0) wake_fd_.clear();
  }

  for (auto& [easy, exchange] : running_) {
    curl_multi_remove_handle(multi_.get(), easy);
    exchange->cancel();
  }
  running_.clear();
  const std::lock_guard lock(incoming_mutex_);
  for (auto& exchange : incoming_) exchange->cancel();
  incoming_.clear();
}

}  // namespace quorvi::relay
