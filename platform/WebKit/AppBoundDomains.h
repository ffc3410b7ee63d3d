#pragma once
// The app's own documents. A web view whose configuration limits it to
// app-bound domains gives its user scripts, its script-message handlers and
// the host's evaluations to documents of this origin only; everything else
// it may show (about:blank) gets none of them.
#include <string_view>

namespace platform {

inline constexpr char kAppBoundScheme[] = "tavro-app";
inline constexpr char kAppBoundOrigin[] = "tavro-app://localhost";

// Whether `url` is a document of the app-bound origin: its scheme and host
// exactly, no port, no user, any path.
bool isAppBoundURL(std::string_view url);

}  // namespace platform
