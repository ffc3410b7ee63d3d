#pragma once
// For the page's developer (--devtools): the web inspector in the context
// menu, and the page's console messages copied to standard error as
// "Tavro: page: …" so that scripted runs see them too.
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace platform {

// Once, before the first page; off by default.
void enableDeveloperTools();
// Whether they are on: the app's documents then see window.tavro.devtools.
bool developerToolsEnabled();

// For a new page, when the tools are on: the inspector setting and the
// channel that carries the console's messages.
void prepareDeveloperTools(WebKitSettings* settings, WebKitUserContentManager* content);
// The console copy's scripts, again after the page's user scripts were cleared.
void addDeveloperScripts(WebKitUserContentManager* content);

}  // namespace platform
