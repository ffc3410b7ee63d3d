#pragma once
// The web application's own URL scheme: tavro-app://localhost/PATH serves the
// file PATH from the resources' public/ folder, and nothing outside it.
#include <string>

#include "Shell/AppSchemeURL.h"
#include "WebKitGTK/AppSchemePath.h"
#include "WebKitGTK/MimeTypes.h"

// The engine's context type, declared as WebKit declares it so that this
// header needs no GTK headers.
typedef struct _WebKitWebContext WebKitWebContext;

namespace platform {

// Registers the scheme on `context`, serving from `publicFolder`, and marks it
// secure and CORS-enabled so the page is a secure context that may fetch the
// backend on 127.0.0.1. What is not there is a 404 the page can read; a
// refused path fails the load, as a network error. With `historyFallback`, a
// GET of an extensionless path that is not there serves public/index.html
// (withHistoryFallback).
void registerAppScheme(WebKitWebContext* context, const std::string& publicFolder, bool historyFallback = false);

}  // namespace platform
