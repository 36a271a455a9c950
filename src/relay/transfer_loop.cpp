#include "relay/transfer_loop.h"

#include <chrono>
#include <exception>
#include <new>
#include <type_traits>

namespace quorvi::relay {
namespace {

// How often stalled reads are looked for while transfers run.
constexpr int kStallCheckMs = 50;
// Idle wait; submit() and the destructor wake the loop earlier.
constexpr int kIdleWaitMs = 1000;
// Handles kept for reuse; more would only hold memory after a burst.
constexpr std::size_t kMaxSpareHandles = 4;

// Runs one step of an exchange. Anything it throws is that exchange's
// failure alone: the page gets a rejection and the thread goes on with the
// others. Returns what the step returned, or `otherwise` after a fault.
template <typename Step, typename Result = std::invoke_result_t<Step>>
Result guarded(Exchange& exchange, Step step, Result otherwise = Result()) noexcept {
  try {
    return step();
  } catch (const std::exception& error) {
    exchange.fail_unexpectedly(error.what());
  } catch (...) {
    exchange.fail_unexpectedly("unknown fault");
  }
  return otherwise;
}

template <typename Step>
void guarded_void(Exchange& exchange, Step step) noexcept {
  guarded(
      exchange,
      [&] {
        step();
        return true;
      },
      false);
}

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
    try {
      incoming_.push_back(std::move(exchange));
    } catch (const std::exception& error) {
      exchange->fail_unexpectedly(error.what());
      return;
    }
  }
  if (idle) wake();
}

void TransferLoop::start(std::unique_ptr<Exchange> exchange) {
  CURL* easy = guarded(
      *exchange, [&] { return exchange->begin_hop(); }, static_cast<CURL*>(nullptr));
  if (easy == nullptr) return;  // already answered
  try {
    running_.emplace(easy, std::move(exchange));
  } catch (const std::exception& error) {
    if (exchange) exchange->fail_unexpectedly(error.what());
    return;
  }
  if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
    auto node = running_.extract(easy);
    guarded_void(*node.mapped(), [&] { node.mapped()->cancel(); });
  }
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
    Exchange& exchange = *node.mapped();
    if (guarded(
            exchange, [&] { return exchange.end_hop(result); }, false)) {
      start(std::move(node.mapped()));
    } else {
      keep_spare(exchange.release_handle());
    }
  }
}

void TransferLoop::keep_spare(EasyHandle handle) {
  if (!handle || spare_handles_.size() >= kMaxSpareHandles) return;
  // Drops everything the last exchange set, its URL and headers among them.
  curl_easy_reset(handle.get());
  try {
    spare_handles_.push_back(std::move(handle));
  } catch (const std::bad_alloc&) {
    // Not kept, then: the handle is freed and the next exchange makes one.
  }
}

void TransferLoop::stop_stalled() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = running_.begin(); it != running_.end();) {
    Exchange& exchange = *it->second;
    if (guarded(
            exchange, [&] { return exchange.read_stalled(now); }, false)) {
      curl_multi_remove_handle(multi_.get(), it->first);
      guarded_void(exchange, [&] { exchange.fail_read_stalled(); });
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
      for (auto& exchange : incoming_) guarded_void(*exchange, [&] { exchange->cancel(); });
      incoming_.clear();
    }
    return;
  }
  curl_waitfd wake_wait{wake_fd_.fd(), CURL_WAIT_POLLIN, 0};
  const unsigned wake_waits = wake_fd_.fd() >= 0 ? 1 : 0;
  std::vector<std::unique_ptr<Exchange>> arrived;
  while (!stop.stop_requested()) {
    try {
      turn(arrived, wake_wait, wake_waits);
    } catch (...) {
      // Each exchange's own faults are handled in guarded(); this is the
      // loop's last line, so a fault never ends the thread that serves
      // every later request.
    }
  }
  finish_all();
}

void TransferLoop::turn(std::vector<std::unique_ptr<Exchange>>& arrived, curl_waitfd& wake_wait,
                        unsigned wake_waits) {
  // Exchanges are left over here only when the last turn failed part way.
  std::erase(arrived, nullptr);
  if (arrived.empty()) {
    const std::lock_guard lock(incoming_mutex_);
    arrived.swap(incoming_);
  }
  for (auto& exchange : arrived) {
    if (!spare_handles_.empty()) {
      exchange->adopt_handle(std::move(spare_handles_.back()));
      spare_handles_.pop_back();
    }
    start(std::move(exchange));
  }
  arrived.clear();
  {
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
}

void TransferLoop::finish_all() {
  for (auto& [easy, exchange] : running_) {
    curl_multi_remove_handle(multi_.get(), easy);
    Exchange& unfinished = *exchange;
    guarded_void(unfinished, [&] { unfinished.cancel(); });
  }
  running_.clear();
  const std::lock_guard lock(incoming_mutex_);
  for (auto& exchange : incoming_) guarded_void(*exchange, [&] { exchange->cancel(); });
  incoming_.clear();
}

}  // namespace quorvi::relay
