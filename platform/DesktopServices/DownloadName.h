#pragma once
// Where a download from the app's page is saved: its suggested name made a
// plain file name, and a name no file in the folder has yet.
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The last path element of `suggested`, without control characters, leading
// dots or surrounding spaces; "download" when nothing is left.
std::string plainFileName(const std::string& suggested);

// `name` when `taken` says it is free, else "stem (1).ext", "stem (2).ext"…
// (the extension is what follows the last dot, "archive.tar (1).gz" being
// what a browser writes too).
std::string unusedFileName(const std::string& name, const std::function<bool(const std::string&)>& taken);

// Whether a download of `uri` is the app's own: from `appOrigin` or a blob
// of it (the page saves what it has from its backend as a blob). A frame of
// another site in the app's page starts its downloads from its own
// addresses, and those are not.
bool isAppDownloadAddress(const std::string& uri, const std::string& appOrigin);

// Creates a new empty file in `folder` under the first unused form of
// `name`, so that two downloads cannot pick the same one; its path, or
// nothing when none can be made.
std::optional<std::string> reserveDownloadFile(const std::string& folder, const std::string& name);

}  // namespace platform
