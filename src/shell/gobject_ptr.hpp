#pragma once
// Owners for GLib values, so every path out of a function lets go of what it made.
#include <glib-object.h>

#include <memory>

namespace moravel_qc {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds one reference of a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a reference that was returned to the caller (…_new, g_object_new).
template <class T>
GObjectPtr<T> take_object(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of its own to an object someone else holds; none for nullptr.
template <class T>
GObjectPtr<T> ref_object(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A plain GLib value released by its own function: g_free, g_bytes_unref, g_uri_unref, …
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* value) const {
    Release(value);
  }
};
template <class T, auto Release>
using GHeld = std::unique_ptr<T, ReleaseWith<Release>>;

using GText = GHeld<gchar, g_free>;
using GErrorHeld = GHeld<GError, g_error_free>;

// A source attached to a main context: letting go of it also takes it off the context, so its
// callback never runs again.
struct GSourceDetach {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using AttachedSource = std::unique_ptr<GSource, GSourceDetach>;

}  // namespace moravel_qc
