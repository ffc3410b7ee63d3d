#pragma once
// The web application's own URL scheme: tavro-app://localhost/PATH is the file
// PATH under the resources' public/ folder. The shell loads its index; the
// desktop engine serves the scheme.

namespace platform {

inline constexpr char kAppScheme[] = "tavro-app";
inline constexpr char kAppSchemeIndexURL[] = "tavro-app://localhost/index.html";

}  // namespace platform
