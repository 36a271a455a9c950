// A background thread that runs many exchanges at once over one libcurl
// multi handle. Requests never wait for each other: a slow server holds
// only its own transfers, and the thread waits on all sockets together.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "relay/curl_handles.h"
#include "relay/event_fd.h"
#include "relay/exchange.h"

namespace quorvi::relay {

class TransferLoop {
 public:
  TransferLoop();
  // Stops the thread; exchanges still running are answered as canceled.
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Hands an exchange to the loop; callable from any thread, returns at once.
  void submit(std::unique_ptr<Exchange> exchange);

 private:
  void run(const std::stop_token& stop);
  // One pass: new exchanges started, transfers driven, finished ones
  // answered, then a wait for sockets or a wake-up.
  void turn(std::vector<std::unique_ptr<Exchange>>& arrived, curl_waitfd& wake_wait,
            unsigned wake_waits);
  // Answers every exchange still held as canceled.
  void finish_all();
  void wake();
  void start(std::unique_ptr<Exchange> exchange);
  // Keeps an answered exchange's handle, reset, for the next one to start.
  void keep_spare(EasyHandle handle);
  void collect_finished();
  void stop_stalled();

  MultiHandle multi_;
  // Wakes the loop's poll: one write per batch of submissions, one read.
  EventFd wake_fd_;
  std::mutex incoming_mutex_;
  std::vector<std::unique_ptr<Exchange>> incoming_;
  // Only the loop thread touches these.
  std::unordered_map<CURL*, std::unique_ptr<Exchange>> running_;
  // Making a handle costs more than the rest of a transfer's set-up, so
  // answered exchanges leave theirs here, a few at most.
  std::vector<EasyHandle> spare_handles_;
  std::chrono::steady_clock::time_point next_stall_check_;
  std::jthread thread_;  // last: starts after everything above exists
};

}  // namespace quorvi::relay
