#pragma once
// Light or dark as the desktop asks: the settings portal's
// org.freedesktop.appearance color-scheme, read at start and followed while
// the host runs, sets GTK's gtk-application-prefer-dark-theme, which the web
// engine shows to pages as prefers-color-scheme. Without a portal, GTK's own
// setting (from the theme or settings.ini) is left as it is.
#include <optional>

typedef struct _GVariant GVariant;

namespace platform {

// Once, on the main thread, after the toolkit is up; asks the session bus
// without waiting for it.
void followDesktopColorScheme();

// The portal's value (0 no preference, 1 dark, 2 light) as the dark-theme
// setting: nullopt when it says nothing either way or is not a number. The
// value may come wrapped in variants, as Read (the older call) returns it.
std::optional<bool> preferDarkFromPortal(GVariant* value);

}  // namespace platform
