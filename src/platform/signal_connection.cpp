/*
 * Ties a GLib signal handler to the life of a C++ object: destruction and move assignment both go
 * through disconnect(), and a null instance_ marks an object with nothing connected.
 */
#include "platform/signal_connection.h"

#include <utility>

#include "platform/gobject_ptr.h"

namespace quorvi::platform {

SignalConnection::SignalConnection(gpointer instance, const char* signal, GCallback handler,
                                   gpointer data)
    : instance_(std::make_unique<GWeakRef>()),
      id_(g_signal_connect(instance, signal, handler, data)) {
  g_weak_ref_init(instance_.get(), instance);
}

SignalConnection::~SignalConnection() { disconnect(); }

SignalConnection::SignalConnection(SignalConnection&& other) noexcept
    : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
  if (this != &other) {
    disconnect();
    instance_ = std::move(other.instance_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void SignalConnection::disconnect() {
  if (!instance_) return;
  // Yields a strong reference, or null once the instance is gone, so it cannot be finalized
  // between the check and the disconnect.
  const GObjectPtr<GObject> instance(static_cast<GObject*>(g_weak_ref_get(instance_.get())));
  if (instance && g_signal_handler_is_connected(instance.get(), id_)) {
    g_signal_handler_disconnect(instance.get(), id_);
  }
  // Must come before the free: GLib may still hold the address of this weak reference.
  g_weak_ref_clear(instance_.get());
  instance_.reset();
  id_ = 0;
}

}  // namespace quorvi::platform
