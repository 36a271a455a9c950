#pragma once

#include <glib-object.h>

#include <memory>

namespace quorvi::platform {

// A signal handler connected for as long as this object lives. Its end
// disconnects the handler, so the handler never runs on the data it points
// at once that is gone. The instance may go first: a weak reference tells.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data);
  ~SignalConnection();
  SignalConnection(SignalConnection&& other) noexcept;
  SignalConnection& operator=(SignalConnection&& other) noexcept;
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  void disconnect();

 private:
  std::unique_ptr<GWeakRef> instance_;  // at a fixed address, as GLib wants
  gulong id_ = 0;
};

}  // namespace quorvi::platform
