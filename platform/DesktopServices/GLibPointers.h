#pragma once
// GLib's and GObject's allocations in the desktop module, each held by a
// std::unique_ptr that frees it with GLib's own function for its type:
//
//   GLibPtr<gchar> text(jsc_value_to_string(value));       // g_free
//   GLibPtr<GError> error;  call(..., out(error));          // g_error_free
//   GObjectPtr<GdkPixbuf> image(gdk_pixbuf_get_from_window(...));
//   page->view = sinkObject(WEBKIT_WEB_VIEW(g_object_new(...)));
//
// GLib's g_autoptr does the same for a C function's locals; here owners are
// also members and are moved, so one form serves both. The WebKit and libsoup
// types are added in WebKitGTK/WebKitPointers.h.
#include <glib-object.h>

#include <memory>

#include "Foundation/Owned.h"

namespace platform {

// How GLib frees a T, named once for each type the desktop holds. A type
// without one does not compile, rather than being freed the wrong way.
template <class T>
struct GLibFree;
template <>
struct GLibFree<gchar> : FreedBy<g_free> {};
template <>
struct GLibFree<gchar*> : FreedBy<g_strfreev> {};  // a NULL-terminated array of strings
template <>
struct GLibFree<GError> : FreedBy<g_error_free> {};
template <>
struct GLibFree<GVariant> : FreedBy<g_variant_unref> {};
template <>
struct GLibFree<GKeyFile> : FreedBy<g_key_file_free> {};
template <>
struct GLibFree<GDir> : FreedBy<g_dir_close> {};
template <>
struct GLibFree<GMainContext> : FreedBy<g_main_context_unref> {};
template <>
struct GLibFree<GMainLoop> : FreedBy<g_main_loop_unref> {};
template <>
struct GLibFree<GSource> : FreedBy<g_source_unref> {};
template <>
struct GLibFree<GUri> : FreedBy<g_uri_unref> {};
// The list only, for a list whose items are lent (GTK's children, WebKit's
// history items).
template <>
struct GLibFree<GList> : FreedBy<g_list_free> {};

template <class T>
using GLibPtr = std::unique_ptr<T, GLibFree<T>>;

// A list that owns its items, each freed by FreeItem, then the list.
template <class Item, void (*FreeItem)(Item*)>
struct FreedListOf {
  void operator()(GList* list) const {
    g_list_free_full(list, [](gpointer item) { FreeItem(static_cast<Item*>(item)); });
  }
};
template <class Item, void (*FreeItem)(Item*)>
using GLibListPtr = std::unique_ptr<GList, FreedListOf<Item, FreeItem>>;

// One reference to a GObject (a widget, a web view, a bus connection).
template <class T>
using GObjectPtr = std::unique_ptr<T, FreedBy<g_object_unref>>;

// Takes the reference a call handed over (a _new, a _dup, a _finish): the
// spelling that needs no type.
template <class T>
GObjectPtr<T> adoptObject(T* object) {
  return GObjectPtr<T>(object);
}
// Takes a floating reference (a new widget or web view) as its own, so that
// it outlives whichever container the object is put into.
template <class T>
GObjectPtr<T> sinkObject(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}
// A reference of its own to an object it was lent.
template <class T>
GObjectPtr<T> refObject(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace platform
