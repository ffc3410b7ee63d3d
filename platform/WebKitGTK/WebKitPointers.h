#pragma once
// How the engine's own boxed types are freed, beside GLib's
// (DesktopServices/GLibPointers.h); WebKit's GObjects take GObjectPtr.
#include <webkit2/webkit2.h>

#include "DesktopServices/GLibPointers.h"

namespace platform {

template <>
struct GLibFree<WebKitUserScript> : FreedBy<webkit_user_script_unref> {};
template <>
struct GLibFree<WebKitMemoryPressureSettings> : FreedBy<webkit_memory_pressure_settings_free> {};
template <>
struct GLibFree<SoupCookie> : FreedBy<soup_cookie_free> {};

// What the cookie manager hands over: the list and every cookie in it.
template <>
struct GLibFree<WebKitFeatureList> : FreedBy<webkit_feature_list_unref> {};

using CookieList = GLibListPtr<SoupCookie, soup_cookie_free>;

}  // namespace platform
