#include "WebKitGTK/PageConsole.h"

#include <webkit2/webkit2.h>

#include <string>

#include "Foundation/NSLog.h"
#include "WebKitGTK/WebKitPointers.h"

namespace platform {
namespace {
bool gEnabled = false;

constexpr char kWorld[] = "tavro-devtools";
constexpr char kHandler[] = "tavroPageConsole";
// A long message is cut: one console call must not flood the terminal.
constexpr std::size_t kLongest = 8192;

// In the page's world, before its own scripts: each console call and each
// uncaught error goes on as one text, through a DOM event (the page's world
// has no channel of its own, so the page cannot tell one is there).
const char kPageSide[] = R"JS((() => {
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Event = CustomEvent;
  const target = document;
  const stringify = JSON.stringify;
  const map = Array.prototype.map;
  const text = (v) => {
    if (typeof v === 'string') return v;
    if (v instanceof Error) return String(v);
    try {
      const t = stringify(v);
      return t === undefined ? String(v) : t;
    } catch (e) {
      return String(v);
    }
  };
  const send = (args) => {
    try {
      dispatch.call(target, new Event('tavro-page-console', { detail: map.call(args, text).join(' ') }));
    } catch (e) {}
  };
  for (const level of ['log', 'info', 'warn', 'error', 'debug', 'trace']) {
    const original = console[level];
    if (typeof original !== 'function') continue;
    console[level] = function (...args) {
      send(args);
      return original.apply(this, args);
    };
  }
  addEventListener('error', (e) => send(['Uncaught ' + e.message + ' (' + e.filename + ':' + e.lineno + ')']));
  addEventListener('unhandledrejection', (e) => send(['Unhandled rejection', e.reason]));
})();)JS";

// In the host's own world: hands each text to the host.
const char kHostSide[] = R"JS((() => {
  const handler = window.webkit.messageHandlers.tavroPageConsole;
  document.addEventListener('tavro-page-console', (event) => {
    if (typeof event.detail === 'string') handler.postMessage(event.detail);
  });
})();)JS";

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GLibPtr<gchar> raw(jsc_value_to_string(value));
  std::string text = raw ? raw.get() : "";
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "…";
  // One log line per line of the message, each marked as the page's.
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    NSLog("Tavro: page: " + text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

void addScript(WebKitUserContentManager* content, const char* source, const char* world) {
  GLibPtr<WebKitUserScript> script(
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}
}  // namespace

void enableDeveloperTools() { gEnabled = true; }
bool developerToolsEnabled() { return gEnabled; }

void prepareDeveloperTools(WebKitSettings* settings, WebKitUserContentManager* content) {
  if (!gEnabled) return;
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
  g_signal_connect(content, (std::string("script-message-received::") + kHandler).c_str(), G_CALLBACK(onMessage),
                   nullptr);
}

void addDeveloperScripts(WebKitUserContentManager* content) {
  if (!gEnabled) return;
  addScript(content, kHostSide, kWorld);
  addScript(content, kPageSide, nullptr);
}

}  // namespace platform
