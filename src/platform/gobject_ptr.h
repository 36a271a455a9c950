#pragma once

#include <glib-object.h>

#include <memory>

namespace quorvi::platform {

// Releases a handle with `Release` (g_object_unref, g_free, g_variant_unref...).
template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* handle) const {
    Release(handle);
  }
};

// Owns one handle of a C library and releases it with `Release`.
template <typename T, auto Release>
using Handle = std::unique_ptr<T, ReleaseWith<Release>>;

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = Handle<T, g_object_unref>;

// Takes ownership of a reference the caller already holds (a "transfer full"
// return value).
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

using GCharPtr = Handle<gchar, g_free>;
using GErrorPtr = Handle<GError, g_error_free>;
using GVariantPtr = Handle<GVariant, g_variant_unref>;
using GBytesPtr = Handle<GBytes, g_bytes_unref>;

}  // namespace quorvi::platform
