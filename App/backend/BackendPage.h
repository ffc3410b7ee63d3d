#pragma once
// What the app's documents learn of the backend, as window.tavro members set
// at document start (app documents only):
//   backendReady        a Promise: resolves once the backend listens on its
//                       port and the listener is this process's; rejects with
//                       an Error whose message says why not ("port in use",
//                       or why the backend ended). A document loaded after
//                       the outcome gets it settled at once.
//   restartApp()        ends the host as a quit does and starts it again
// and the window event "tavro-backend-ended", detail {code, reason}, when
// the backend ends while the document is shown.
#include <functional>

#include "WebKit/WKWebView.h"

namespace tavro {

// The channel the documents' script talks to the host on.
inline constexpr char kBackendChannel[] = "tavroBackend";

// Before the web view is made from the configuration.
void prepareBackendPage(platform::WKWebViewConfiguration& configuration);
// What restartApp() calls; the process entry's restart.
void setRestartHost(std::function<void()> restart);

// The script itself, for tests that read it.
const char* backendPageScript();

}  // namespace tavro
