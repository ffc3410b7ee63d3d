#include "WebKitGTK/GtkWebEngine.h"

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <map>
#include <set>

#include "Foundation/AppManifest.h"
#include "Foundation/Environment.h"
#include "Foundation/JSONSerialization.h"
#include "Foundation/MainThread.h"
#include "Foundation/NSLog.h"
#include "Foundation/RunLoop.h"
#include "DesktopServices/DownloadName.h"
#include "WebKitGTK/AppScheme.h"
#include "WebKitGTK/MediaSessionCatcher.h"
#include "WebKitGTK/PageConsole.h"
#include "WebKitGTK/SoftwareRendering.h"
#include "WebKitGTK/WebKitPointers.h"

namespace platform {

// Script messages from the main frame only
// ----------------------------------------
// WebKitGTK hands a script message over without saying which frame sent it,
// and a handler registered in the page's own script world is reachable from
// every frame, a cross-origin subframe included. So the real handler lives in
// an isolated script world of our own ("tavro-bridge"), where no page script
// runs, and two user scripts injected into the top frame only bridge to it:
//
//  - in the page's world, a shim defines window.webkit.messageHandlers.NAME
//    for each registered NAME; its postMessage(v) turns [NAME, v] into JSON
//    text and dispatches it on the document as a "tavro-script-message" event;
//  - in the isolated world, a listener on the top document passes the text of
//    each such event to the real handler.
//
// A subframe gets neither script (both are top-frame only), its own document
// has no listener, and a cross-origin subframe cannot reach the top document
// to dispatch on it, so nothing it posts reaches the handler. Everything that
// arrives was dispatched on the top document, that is by the main frame.
// Because the value travels as JSON, objects become dictionaries, arrays
// arrays, and a whole number an Integer (3 and 3.0 are one JS number; the JSON
// text decides), any other number a Real; undefined arrives as null.
namespace {

constexpr char kBridgeWorld[] = "tavro-bridge";
constexpr char kBridgeHandler[] = "tavroBridge";
// The web process gives back what it can spare from a third of this and all
// it can from half (WebKit's default is the machine's memory, up to 3 GB); it
// is never ended for it.
constexpr guint kWebProcessMemoryLimitMB = 512;
// How often the web process measures itself against that limit. Each
// measurement reads all of /proc/self/smaps on the page's main thread, some
// 20 ms for a web process that plays (WebKit's default is every 30 s, about
// 0.7 ms of every second of music); a page of one application grows slowly.
constexpr double kWebProcessMemoryPollSeconds = 120;
constexpr char kContentGone[] = "the web content process is gone";
// WebKit's user-content pattern for every document of the app's origin.
constexpr char kAppDocumentPattern[] = "tavro-app://localhost/*";

const char kBridgeListener[] = R"JS((() => {
  const handler = window.webkit.messageHandlers.tavroBridge;
  document.addEventListener('tavro-script-message', (event) => {
    if (typeof event.detail === 'string') handler.postMessage(event.detail);
  });
})();)JS";

std::string jsonText(const Value& value) { return JSONSerialization::dataWithJSONObject(value).value_or("null"); }

// Defines the named handlers in the page's world; harmless to run again, so a
// handler added while a page is shown reaches that page at once, as on the
// platform. The originals are captured so that later page code replacing them
// does not divert the messages.
std::string shimScript(const std::vector<std::string>& names) {
  Value::Array list(names.begin(), names.end());
  return R"JS(((names) => {
  if (!names.length) return;
  const stringify = JSON.stringify;
  const MessageEvent = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const target = document;
  const root = window.webkit || (window.webkit = {});
  const handlers = root.messageHandlers || (root.messageHandlers = {});
  for (const name of names) {
    if (handlers[name]) continue;
    handlers[name] = {
      postMessage(body) {
        dispatch.call(target, new MessageEvent('tavro-script-message', { detail: stringify([name, body]) }));
      },
    };
  }
})()JS" + jsonText(Value(list)) + ");";
}

// Sets window.tavro.NAME for each of the shell's globals, read-only, before
// the page's own scripts run.
std::string globalsScript(const Value::Dictionary& globals) {
  if (globals.empty()) return {};
  return R"JS(((globals) => {
  const tavro = window.tavro || (window.tavro = {});
  for (const [name, value] of Object.entries(globals))
    Object.defineProperty(tavro, name, { value, enumerable: true });
})()JS" + jsonText(Value(globals)) + ");";
}

// Run first in a host evaluation in the app's window: the view's record of
// its document can trail the web process by a moment, the page's own origin
// cannot.
constexpr char kNotAppDocument[] = "not the app's document";
std::string appDocumentOnly(const std::string& script) {
  return "if (location.origin !== " + jsonText(Value(std::string(kAppBoundOrigin))) + ") throw new Error(" +
         jsonText(Value(std::string(kNotAppDocument))) + ");\n" + script;
}

void turnOffEnginesMediaSession(WebKitSettings* settings) {
  GLibPtr<WebKitFeatureList> features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "MediaSession") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
}

WKNavigationType navigationType(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return WKNavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return WKNavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return WKNavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return WKNavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return WKNavigationType::FormResubmitted;
    default: return WKNavigationType::Other;
  }
}

NSError errorFrom(const GError* error) {
  return NSError{g_quark_to_string(error->domain), error->code, error->message ? error->message : ""};
}

// The application's own pages may start playback without a click (after a
// restart, or from a media key); any other page keeps the engine's default,
// which asks for a user gesture before sound. Made once and kept for the
// process, as every decision may use it.
WebKitWebsitePolicies* appPagePolicies() {
  static WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  return policies;
}

// The decision WebKit waits for, made exactly once: by the delegate's call, or
// as "ignore" when every copy of the handler is dropped without one.
struct PendingDecision {
  PendingDecision(WebKitPolicyDecision* d, bool appPage) : decision(refObject(d)), appPage(appPage) {}
  ~PendingDecision() {
    if (!made) webkit_policy_decision_ignore(decision.get());
  }
  void make(WKNavigationActionPolicy policy) {
    if (made) return;
    made = true;
    if (policy != WKNavigationActionPolicy::Allow) webkit_policy_decision_ignore(decision.get());
    else if (appPage) webkit_policy_decision_use_with_policies(decision.get(), appPagePolicies());
    else webkit_policy_decision_use(decision.get());
  }
  GObjectPtr<WebKitPolicyDecision> decision;
  bool appPage;
  bool made = false;
};

}  // namespace

struct GtkWebEngine::Page : WebEnginePage {
  Page(GtkWebEngine& engine, WKWebView& owner) : WebEnginePage(engine), owner(&owner), impl(engine.impl_.get()) {}
  ~Page() override;
  WKWebView* owner;  // valid for the page's life: the owner's destructor ends it
  Impl* impl;
  // In the order they are made; the view goes first.
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<WebKitSettings> settings;
  GObjectPtr<WebKitWebView> view;
  std::shared_ptr<WKUserContentController> controller;
  std::vector<std::string> shimNames;  // the handlers the live shim knows
  bool loadFailed = false;
  // The app's window: app content reaches the app's own documents only.
  bool limited = false;
  // The script that gives app documents the shell's globals, or empty.
  std::string globals;
  // The document the view holds: set when a load commits, so a load still
  // in progress does not count.
  std::string committedURI;
  // What was allowed since the last main-frame load started: a main-frame
  // navigation, and those that may have been a frame's.
  bool mainFrameAllowed = false;
  std::vector<std::string> allowedAsAFrames;
  // A main-frame load to another origin its delegate allowed when asked again.
  std::string allowedInTheMainFrame;
  // From the content process's death until a new document is committed:
  // there is no page to run scripts in, and asking WebKit to would start a
  // blank process that gets in the way of the reload.
  bool contentGone = false;
  // An app document finished loading and none has started since.
  bool appDocumentLoaded = false;
};

struct GtkWebEngine::Impl {
  GObjectPtr<WebKitWebsiteDataManager> data;
  GObjectPtr<WebKitWebContext> context;  // let go before the data it uses
  WebKitCookieManager* cookies = nullptr;  // the data manager's
  std::map<WKUserContentController*, std::set<Page*>> byController;
  std::set<Page*> pages;
  std::function<void(const Value&)> mediaSessionListener;
  std::vector<std::vector<std::string>> filesToOpen;
  // The first page's view, made ahead with its web process started
  // (startWebProcessForFirstView); the first page takes it.
  GObjectPtr<WebKitUserContentManager> firstContent;
  GObjectPtr<WebKitWebView> firstView;

  GObjectPtr<WebKitWebView> newView(WebKitUserContentManager* content, WebKitSettings* settings) const {
    return sinkObject(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                                   "user-content-manager", content, "settings", settings, nullptr)));
  }

  // The app's window showing an app document, or nullptr.
  Page* appDocumentPage() const {
    for (Page* page : pages)
      if (page->limited && !page->contentGone && isAppBoundURL(page->committedURI)) return page;
    return nullptr;
  }

  void openFilesWhenLoaded() {
    if (filesToOpen.empty()) return;
    Page* page = appDocumentPage();
    if (!page || !page->appDocumentLoaded) return;
    for (const auto& paths : filesToOpen) {
      auto script = appDocumentOnly(openFilesScript(paths));
      webkit_web_view_evaluate_javascript(page->view.get(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
    filesToOpen.clear();
  }

  void controllerChanged(WKUserContentController* controller) {
    auto it = byController.find(controller);
    if (it == byController.end()) return;
    for (Page* page : it->second) syncUserContent(*page);
  }

  // Rebuilds the user scripts for later documents from the controller, in
  // the order added, after the two bridge scripts (and, for the app's window,
  // the shell's globals); a handler that is new also reaches the document
  // shown now. In a view limited to the app, every one of them is for the
  // app's own documents only, so a page from elsewhere gets no bridge.
  static void syncUserContent(Page& page) {
    webkit_user_content_manager_remove_all_scripts(page.content.get());
    addDeveloperScripts(page.content.get());
    static const gchar* const kAppDocumentsOnly[] = {kAppDocumentPattern, nullptr};
    const gchar* const* allow = page.limited ? kAppDocumentsOnly : nullptr;
    auto add = [&](const std::string& source, WebKitUserContentInjectedFrames frames, WebKitUserScriptInjectionTime time,
                   const char* world) {
      GLibPtr<WebKitUserScript> script(
          world ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, allow, nullptr)
                : webkit_user_script_new(source.c_str(), frames, time, allow, nullptr));
      webkit_user_content_manager_add_script(page.content.get(), script.get());
    };
    auto names = page.controller->handlerNames();
    add(kBridgeListener, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld);
    auto shim = shimScript(names);
    add(shim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr);
    if (!page.globals.empty())
      add(page.globals, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr);
    if (page.limited)
      add(mediaSessionCatcherScript(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
          nullptr);
    for (const auto& script : page.controller->userScripts())
      add(script.source,
          script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
          script.injectionTime == WKUserScriptInjectionTime::AtDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                              : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
          nullptr);
    if (names != page.shimNames) {
      page.shimNames = names;
      // Only into an app document: a handler added while another is shown
      // waits for the next app document.
      if (static_cast<GtkWebEngine&>(page.engine()).admitsAppContent(*page.owner))
        webkit_web_view_evaluate_javascript(page.view.get(), shim.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }
  }

  // Rebuilds the web view's list from WebKit's: oldest back item first, the
  // current one, then the forward items nearest first.
  static void syncHistory(Page& page) {
    auto* list = webkit_web_view_get_back_forward_list(page.view.get());
    auto& ours = page.owner->mutableBackForwardList(key());
    ours.clear();
    auto* current = webkit_back_forward_list_get_current_item(list);
    if (!current) return;
    auto uri = [](gpointer item) {
      const char* text = webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(item));
      return std::string(text ? text : "");
    };
    GLibPtr<GList> back(webkit_back_forward_list_get_back_list(list));
    for (GList* i = g_list_last(back.get()); i; i = i->prev) ours.push(uri(i->data));
    ours.push(uri(current));
    GLibPtr<GList> forward(webkit_back_forward_list_get_forward_list(list));
    std::size_t ahead = 0;
    for (GList* i = forward.get(); i; i = i->next, ++ahead) ours.push(uri(i->data));
    for (std::size_t k = 0; k < ahead; ++k) ours.goBack();
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto& page = *static_cast<Page*>(data);
    auto keep = retain(*page.owner);
    auto* navigation = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WKNavigationAction action;
    action.navigationType = navigationType(webkit_navigation_action_get_navigation_type(navigation));
    if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation)))
      action.request.URL = std::string(uri);
    // WebKitGTK does not say which frame a navigation targets; every one that
    // stays in the view is reported as the main frame's, but for one in the
    // app's window that may be a frame's own load (neither a click nor a form
    // nor the history, to another origin): that one is reported as a
    // subframe's, and should it start in the main frame after all, the view
    // stops it and asks again. (WebKit counts what the host evaluates as a
    // user gesture, so the gesture tells nothing here.)
    const std::string url = action.request.URL.value_or("");
    // What the app's own page makes to be saved (a blob of its origin, as an
    // <a download> of one is) is a download, not a document for the window.
    static const std::string kAppBlobPrefix = std::string("blob:") + kAppBoundOrigin + "/";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && page.limited && isAppBoundURL(page.committedURI) &&
        url.rfind(kAppBlobPrefix, 0) == 0) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    bool mayBeAFramesOwn = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      mayBeAFramesOwn = page.limited && action.navigationType == WKNavigationType::Other && !isAppBoundURL(url) &&
                        url.rfind("about:", 0) != 0 && url != page.allowedInTheMainFrame;
      if (url == page.allowedInTheMainFrame) page.allowedInTheMainFrame.clear();
      action.targetFrame = WKFrameInfo{!mayBeAFramesOwn};
    }
    auto pending = std::make_shared<PendingDecision>(decision, isAppBoundURL(url));
    std::weak_ptr<WKWebView> weak = keep;
    Page* raw = &page;
    bool inView = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    page.owner->dispatchNavigationAction(
        key(), action, [pending, weak, raw, url, inView, mayBeAFramesOwn](WKNavigationActionPolicy policy) {
          if (policy == WKNavigationActionPolicy::Allow && inView && weak.lock()) {
            if (mayBeAFramesOwn) raw->allowedAsAFrames.push_back(url);
            else raw->mainFrameAllowed = true;
          }
          pending->make(policy);
        });
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& page = *static_cast<Page*>(data);
    auto keep = retain(*page.owner);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        page.loadFailed = false;
        page.appDocumentLoaded = false;
        if (page.limited && stoppedAsTheMainFrames(page)) break;
        page.owner->dispatchDidStart(key());
        break;
      case WEBKIT_LOAD_COMMITTED:
        page.contentGone = false;
        if (const char* uri = webkit_web_view_get_uri(page.view.get())) page.committedURI = uri;
        syncHistory(page);
        break;
      case WEBKIT_LOAD_FINISHED:
        syncHistory(page);
        if (page.loadFailed) break;
        if (static bool first = true; first) {
          // For measuring start-up: the first page the host shows is ready.
          first = false;
          NSLog("Tavro: platform: first load finished");
        }
        page.appDocumentLoaded = page.limited && isAppBoundURL(page.committedURI);
        page.owner->dispatchDidFinish(key());
        page.impl->openFilesWhenLoaded();
        break;
      default:
        break;
    }
  }

  // A load allowed as a frame's that starts in the main frame: stopped before
  // it shows anything, and decided again as the main frame's. WebKit names
  // the new address of a page-started load only at its commit, so the load
  // that starts is known by elimination: no main-frame navigation was allowed
  // since the last one started, but a frame's was. Allowed the second time,
  // it loads as asked.
  static bool stoppedAsTheMainFrames(Page& page) {
    std::vector<std::string> guesses = std::move(page.allowedAsAFrames);
    page.allowedAsAFrames.clear();
    bool mainAllowed = page.mainFrameAllowed;
    page.mainFrameAllowed = false;
    if (mainAllowed || guesses.empty()) return false;
    std::string uri = guesses.back();
    webkit_web_view_stop_loading(page.view.get());
    WKNavigationAction action;
    action.request.URL = uri;
    action.targetFrame = WKFrameInfo{true};
    std::weak_ptr<WKWebView> weak = retain(*page.owner);
    Page* raw = &page;
    page.owner->dispatchNavigationAction(key(), action, [weak, raw, uri](WKNavigationActionPolicy policy) {
      if (!weak.lock() || policy != WKNavigationActionPolicy::Allow) return;
      raw->allowedInTheMainFrame = uri;
      GObjectPtr<WebKitURIRequest> request(webkit_uri_request_new(uri.c_str()));
      webkit_web_view_load_request(raw->view.get(), request.get());
    });
    return true;
  }

  // Handled, so WebKit shows no error page of its own; the platform shows none.
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    auto& page = *static_cast<Page*>(data);
    auto keep = retain(*page.owner);
    page.loadFailed = true;
    page.owner->dispatchDidFail(key(), errorFrom(error));
    return TRUE;
  }

  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto& page = *static_cast<Page*>(data);
    auto keep = retain(*page.owner);
    page.contentGone = true;
    page.owner->dispatchWebContentProcessDidTerminate(key());
  }

  static void onHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
    syncHistory(*static_cast<Page*>(data));
  }

  // window.open asks for a web view here, not through a policy decision:
  // the delegate decides it as a new-window navigation, and no web view is
  // made, as the host has no UI delegate to make one.
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* navigation, gpointer data) {
    auto& page = *static_cast<Page*>(data);
    WKNavigationAction action;
    action.navigationType = navigationType(webkit_navigation_action_get_navigation_type(navigation));
    if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation)))
      action.request.URL = std::string(uri);
    if (!action.request.URL || action.request.URL->empty()) return nullptr;
    auto keep = retain(*page.owner);
    page.owner->dispatchNavigationAction(key(), action, [](WKNavigationActionPolicy) {});
    return nullptr;
  }

  // Notifications: the app's origin holds the permission from the start
  // (below), so a request that comes here is another origin's (a frame of
  // another site, whose origin WebKit does not say): refused without a
  // prompt. Every other request keeps WebKit's answer, which is no.
  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static void onInitializeNotificationPermissions(WebKitWebContext* context, gpointer) {
    std::string uri = std::string(kAppBoundOrigin) + "/";
    GList* allowed = g_list_append(nullptr, webkit_security_origin_new_for_uri(uri.c_str()));
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free_full(allowed, [](gpointer origin) { webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin)); });
  }

  // Downloads from the app's documents go to the user's download folder, a
  // new file each; any other page's are cancelled.
  static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto& impl = *static_cast<Impl*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    bool fromApp = false;
    for (Page* page : impl.pages)
      if (page->view.get() == view) fromApp = page->limited && isAppBoundURL(page->committedURI);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!fromApp || !uri || !isAppDownloadAddress(uri, kAppBoundOrigin)) {
      webkit_download_cancel(download);
      return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer) {
                       g_object_set_data(G_OBJECT(d), "tavro-failed", GINT_TO_POINTER(1));
                       if (const char* uri = webkit_download_get_destination(d))
                         if (GLibPtr<gchar> path(g_filename_from_uri(uri, nullptr, nullptr)); path) g_unlink(path.get());
                     }),
                     nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                       if (g_object_get_data(G_OBJECT(d), "tavro-failed")) return;
                       const char* uri = webkit_download_get_destination(d);
                       GLibPtr<gchar> path(uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr);
                       if (!path) return;
                       GLibPtr<gchar> name(g_path_get_basename(path.get()));
                       NSLog(std::string("Tavro: platform: downloaded ") + name.get());
                     }),
                     nullptr);
  }

  static gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string folder = special && *special ? special
                                             : GLibPtr<gchar>(g_build_filename(g_get_home_dir(), "Downloads", nullptr)).get();
    g_mkdir_with_parents(folder.c_str(), 0700);
    auto path = reserveDownloadFile(folder, plainFileName(suggested ? suggested : ""));
    GLibPtr<gchar> uri(path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr);
    if (!uri) {
      webkit_download_cancel(download);
      return TRUE;
    }
    // The file is ours already, made empty so that no other download takes it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
  }

  static void onBridgeMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& page = *static_cast<Page*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    GLibPtr<gchar> text(jsc_value_to_string(value));
    auto parsed = JSONSerialization::JSONObjectWithData(text ? text.get() : "");
    if (!parsed || !parsed->isArray() || parsed->array().size() != 2 || !parsed->array()[0].isString()) return;
    // The media session's channel is the desktop's, never the app's handlers'.
    if (parsed->array()[0].string() == kMediaSessionChannel) {
      if (page.limited && isAppBoundURL(page.committedURI) && page.impl->mediaSessionListener)
        page.impl->mediaSessionListener(parsed->array()[1]);
      return;
    }
    auto keep = retain(*page.owner);
    page.owner->dispatchScriptMessage(key(), parsed->array()[0].string(), parsed->array()[1], WKFrameInfo{true});
  }
};

namespace {
// A JS result as the platform hands it over: undefined is no result, a value
// JSON cannot carry is an error.
void finishEvaluation(JSCValue* value, GError* error, const WKWebView::EvaluationCompletion& completion) {
  if (!completion) return;
  if (error) {
    // The platform's codes: 4, the script threw; 5, its result cannot be returned.
    bool unsupported = error->domain == WEBKIT_JAVASCRIPT_ERROR && error->code == WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT;
    completion(std::nullopt, webKitError(unsupported ? WKErrorCode::JavaScriptResultTypeIsUnsupported
                                                                  : WKErrorCode::JavaScriptExceptionOccurred,
                                                      error->message ? error->message : ""));
    return;
  }
  if (!value || jsc_value_is_undefined(value)) {
    completion(std::nullopt, std::nullopt);
    return;
  }
  GLibPtr<gchar> json(jsc_value_to_json(value, 0));
  auto parsed = json ? JSONSerialization::JSONObjectWithData(json.get()) : std::nullopt;
  if (!parsed) {
    completion(std::nullopt, webKitError(WKErrorCode::JavaScriptResultTypeIsUnsupported,
                                                    "JavaScript execution returned a result of an unsupported type"));
    return;
  }
  completion(std::move(parsed), std::nullopt);
}

template <class Callback>
struct Holder {
  Callback callback;
};

template <class Callback>
gpointer hold(Callback callback) {
  return new Holder<Callback>{std::move(callback)};
}

template <class Callback>
Callback take(gpointer data) {
  auto* holder = static_cast<Holder<Callback>*>(data);
  Callback callback = std::move(holder->callback);
  delete holder;
  return callback;
}

using EvaluationDone = std::function<void(JSCValue*, GError*)>;

void evaluateIn(WebKitWebView* view, const std::string& script, EvaluationDone done) {
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto callback = take<EvaluationDone>(data);
        GLibPtr<GError> error;
        GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, out(error)));
        callback(value.get(), error.get());
      },
      hold(std::move(done)));
}

}  // namespace

namespace {
// Beside the executable in the build and under an install prefix alike.
std::string webProcessExtensionFolder() {
  std::string executable = executablePath();
  if (executable.empty()) return {};
  GLibPtr<gchar> bin(g_path_get_dirname(executable.c_str()));
  return GLibPtr<gchar>(g_build_filename(bin.get(), "..", "lib", "tavro-host", "web-process", nullptr)).get();
}
}  // namespace

// The engine's media player takes only the protocols it knows unless told of
// more through its environment, read when a web process starts; our source
// element (in the web-process extension) serves the app scheme.
void allowAppSchemeMedia() {
  const char* allowed = g_getenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS");
  std::string list = allowed && *allowed ? allowed : "";
  if (g_strv_contains(GLibPtr<gchar*>(g_strsplit(list.c_str(), ",", -1)).get(), kAppScheme)) return;
  list = list.empty() ? std::string(kAppScheme) : list + "," + kAppScheme;
  g_setenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", list.c_str(), TRUE);
}

GtkWebEngine::GtkWebEngine(Folders folders) : impl_(std::make_unique<Impl>()) {
  TAVRO_ASSERT_MAIN_THREAD();
  impl_->data.reset(webkit_website_data_manager_new("base-data-directory", folders.data.c_str(),
                                                    "base-cache-directory", folders.cache.c_str(), nullptr));
  // One single-page application from a local scheme and a loopback backend:
  // caches sized for one document rather than for a browser's history, and
  // given back early when the web process grows.
  GLibPtr<WebKitMemoryPressureSettings> pressure(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kWebProcessMemoryLimitMB);
  webkit_memory_pressure_settings_set_poll_interval(pressure.get(), kWebProcessMemoryPollSeconds);
  impl_->context.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                       impl_->data.get(), "memory-pressure-settings", pressure.get(),
                                                       nullptr)));
  auto* context = impl_->context.get();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(Impl::onInitializeNotificationPermissions),
                   nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(Impl::onDownloadStarted), impl_.get());
  impl_->cookies = webkit_website_data_manager_get_cookie_manager(impl_->data.get());
  std::string cookieFile = folders.data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(impl_->cookies, cookieFile.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  registerAppScheme(context, folders.publicFolder, appManifest().historyFallback);
  // Media elements of the app's pages play from public/ through the web
  // process's own source: no port, no copy, same-origin to the page.
  allowAppSchemeMedia();
  webkit_web_context_set_web_extensions_directory(context, webProcessExtensionFolder().c_str());
  // A floating value: the context takes it.
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_new_string(folders.publicFolder.c_str()));
}

void GtkWebEngine::startWebProcessForFirstView() {
  TAVRO_ASSERT_MAIN_THREAD();
  if (impl_->firstView || !impl_->pages.empty()) return;
  impl_->firstContent.reset(webkit_user_content_manager_new());
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  drawPagesWithoutCompositingWhereThereIsNoGPU(settings.get());
  impl_->firstView = impl_->newView(impl_->firstContent.get(), settings.get());
  // WebKit starts a view's web process at its first load or script: a script
  // that does nothing starts it with no document and no history entry.
  webkit_web_view_evaluate_javascript(impl_->firstView.get(), "0", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

GtkWebEngine::~GtkWebEngine() { g_signal_handlers_disconnect_by_data(impl_->context.get(), impl_.get()); }

GtkWebEngine* GtkWebEngine::active() { return WebEngine::currentAs<GtkWebEngine>(); }

std::unique_ptr<WebEnginePage> GtkWebEngine::makePage(WKWebView& webView) {
  auto page = std::make_unique<Page>(*this, webView);
  page->controller = webView.configuration()->userContentController();
  const bool madeAhead = impl_->firstView != nullptr;
  page->content = madeAhead ? std::move(impl_->firstContent)
                            : GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  auto* content = page->content.get();
  webkit_user_content_manager_register_script_message_handler_in_world(content, kBridgeHandler, kBridgeWorld);
  page->limited = webView.configuration()->limitsNavigationsToAppBoundDomains();
  auto globals = webView.configuration()->appDocumentGlobals();
  // The app's page shows its developer panel only to a developer.
  if (page->limited && developerToolsEnabled()) globals["devtools"] = Value(true);
  page->globals = globalsScript(globals);
  page->settings.reset(webkit_settings_new());
  auto* settings = page->settings.get();
  drawPagesWithoutCompositingWhereThereIsNoGPU(settings);
  // The app's window decides every new-window request itself (the app's page
  // in this view, others on the desktop), so none is dropped unasked for
  // want of a click.
  if (page->limited) webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // The app's window has the desktop's media controls of its own: the
  // engine's media session (and the second player it would announce) is off,
  // and the catcher script gives the page one of ours.
  if (page->limited) turnOffEnginesMediaSession(settings);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, webView.allowsBackForwardNavigationGestures());
  prepareDeveloperTools(settings, content);
  page->view = madeAhead ? std::move(impl_->firstView) : impl_->newView(content, settings);
  if (madeAhead) webkit_web_view_set_settings(page->view.get(), settings);
  auto* view = page->view.get();
  Page* raw = page.get();
  g_signal_connect(content, (std::string("script-message-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(Impl::onBridgeMessage), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::onDecidePolicy), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(Impl::onLoadChanged), raw);
  g_signal_connect(view, "load-failed", G_CALLBACK(Impl::onLoadFailed), raw);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Impl::onTerminated), raw);
  g_signal_connect(view, "create", G_CALLBACK(Impl::onCreate), raw);
  g_signal_connect(view, "permission-request", G_CALLBACK(Impl::onPermissionRequest), nullptr);
  impl_->pages.insert(raw);
  g_signal_connect(webkit_web_view_get_back_forward_list(view), "changed", G_CALLBACK(Impl::onHistoryChanged), raw);

  auto* controller = page->controller.get();
  impl_->byController[controller].insert(raw);
  auto* impl = impl_.get();
  controller->setOnChange(key(), [impl, controller] { impl->controllerChanged(controller); });
  // Handlers added before the view was made reach its documents through the
  // user scripts alone: there is no document yet to give the shim to.
  page->shimNames = controller->handlerNames();
  Impl::syncUserContent(*page);
  return page;
}

GtkWebEngine::Page::~Page() {
  impl->pages.erase(this);
  g_signal_handlers_disconnect_by_data(view.get(), this);
  g_signal_handlers_disconnect_by_data(content.get(), this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view.get()), this);
  auto it = impl->byController.find(controller.get());
  if (it != impl->byController.end()) {
    it->second.erase(this);
    if (it->second.empty()) {
      controller->setOnChange(key(), nullptr);
      impl->byController.erase(it);
    }
  }
  // Out of its container; the references go with the members.
  gtk_widget_destroy(GTK_WIDGET(view.get()));
}

void GtkWebEngine::startLoad(WKWebView& webView, const URLRequest& request) {
  if (!request.URL) return;
  GObjectPtr<WebKitURIRequest> uriRequest(webkit_uri_request_new(request.URL->c_str()));
  webkit_web_view_load_request(pageOf<Page>(webView)->view.get(), uriRequest.get());
}

void GtkWebEngine::startReload(WKWebView& webView) { webkit_web_view_reload(pageOf<Page>(webView)->view.get()); }

void GtkWebEngine::runScript(WKWebView& webView, const std::string& script, EvaluationCompletion completion) {
  auto* page = pageOf<Page>(webView);
  if (page->contentGone) {
    completeLater(std::move(completion), std::nullopt, webKitError(WKErrorCode::WebContentProcessTerminated, kContentGone));
    return;
  }
  if (!page->limited) {
    evaluateIn(page->view.get(), script, [completion = std::move(completion)](JSCValue* value, GError* error) {
      finishEvaluation(value, error, completion);
    });
    return;
  }
  evaluateIn(page->view.get(), appDocumentOnly(script), [completion = std::move(completion)](JSCValue* value, GError* error) {
    if (error && error->message && g_str_has_suffix(error->message, kNotAppDocument)) {
      if (completion) completion(std::nullopt, webKitError(WKErrorCode::JavaScriptAppBoundDomain, kNotAppBound));
      return;
    }
    finishEvaluation(value, error, completion);
  });
}

std::optional<std::string> GtkWebEngine::committedURL(const WKWebView& webView) const {
  auto* page = pageOf<Page>(webView);
  if (!page || page->committedURI.empty()) return std::nullopt;
  return page->committedURI;
}

void GtkWebEngine::applyGestures(WKWebView& webView) {
  webkit_settings_set_enable_back_forward_navigation_gestures(pageOf<Page>(webView)->settings.get(),
                                                              webView.allowsBackForwardNavigationGestures());
}

void GtkWebEngine::readCookies(std::function<void(std::vector<HTTPCookie>)> completion) {
  using Done = std::function<void(std::vector<HTTPCookie>)>;
  webkit_cookie_manager_get_all_cookies(
      impl_->cookies, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto done = take<Done>(data);
        std::vector<HTTPCookie> cookies;
        CookieList list(webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr));
        for (GList* i = list.get(); i; i = i->next) {
          auto* cookie = static_cast<SoupCookie*>(i->data);
          auto text = [](const char* s) { return std::string(s ? s : ""); };
          cookies.push_back({text(soup_cookie_get_name(cookie)), text(soup_cookie_get_value(cookie)),
                             text(soup_cookie_get_domain(cookie)), text(soup_cookie_get_path(cookie))});
        }
        if (done) done(std::move(cookies));
      },
      hold(Done(std::move(completion))));
}

void GtkWebEngine::storeCookie(const HTTPCookie& cookie, std::function<void()> completion) {
  using Done = std::function<void()>;
  GLibPtr<SoupCookie> soup(soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                           cookie.path.c_str(), 365 * 24 * 60 * 60));
  webkit_cookie_manager_add_cookie(
      impl_->cookies, soup.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto done = take<Done>(data);
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        if (done) done();
      },
      hold(Done(std::move(completion))));
}

// A page-started navigation is made the way the page would make it, so that
// WebKit itself reports it with its own type.
Result<void> GtkWebEngine::pageNavigation(WKWebView& webView, const std::string& url, WKNavigationType type,
                                          bool newWindow) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto* page = pageOf<Page>(webView);
  if (!page) return Failure{kAnotherEnginesWebView};
  auto* view = page->view.get();
  auto literal = jsonText(Value(url));
  auto run = [&](const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  if (newWindow) {
    run("(() => { const a = document.createElement('a'); a.href = " + literal +
        "; a.target = '_blank'; document.documentElement.appendChild(a); a.click(); a.remove(); })();");
    return {};
  }
  switch (type) {
    case WKNavigationType::LinkActivated:
      run("(() => { const a = document.createElement('a'); a.href = " + literal +
          "; document.documentElement.appendChild(a); a.click(); a.remove(); })();");
      return {};
    case WKNavigationType::FormSubmitted:
      run("(() => { const f = document.createElement('form'); f.method = 'get'; f.action = " + literal +
          "; document.documentElement.appendChild(f); f.submit(); })();");
      return {};
    case WKNavigationType::BackForward:
      switch (historyStepTo(webView.backForwardList(), url)) {
        case HistoryStep::Back: webkit_web_view_go_back(view); return {};
        case HistoryStep::Forward: webkit_web_view_go_forward(view); return {};
        case HistoryStep::Neither: return Failure{"not the back or forward item: " + url};
      }
      return {};
    case WKNavigationType::Reload:
      webkit_web_view_reload(view);
      return {};
    case WKNavigationType::FormResubmitted:
      return Failure{"a real page resubmits a form only from its history"};
    case WKNavigationType::Other:
      startLoad(webView, URLRequest{url});
      return {};
  }
  return Failure{"unknown navigation type"};
}

void GtkWebEngine::terminateWebContent(WKWebView& webView) {
  TAVRO_ASSERT_MAIN_THREAD();
  if (auto* page = pageOf<Page>(webView)) webkit_web_view_terminate_web_process(page->view.get());
}

// The script runs as a global eval, so its declarations stay for the next
// one, as in a developer console; WebKit awaits a Promise it gives back.
Result<void> GtkWebEngine::evaluateForDeveloper(WKWebView& webView, const std::string& script, DeveloperResult done) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto* page = pageOf<Page>(webView);
  if (!page) return Failure{kAnotherEnginesWebView};
  if (page->contentGone) return Failure{kContentGone};
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "script", g_variant_new_string(script.c_str()));
  static constexpr char kBody[] = "return (0, eval)(script);";
  webkit_web_view_call_async_javascript_function(
      page->view.get(), kBody, -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto finished = take<DeveloperResult>(data);
        GLibPtr<GError> error;
        GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, out(error)));
        if (error) {
          finished(Failure{error->message ? error->message : "evaluation failed"});
          return;
        }
        if (!value || jsc_value_is_undefined(value.get())) {
          finished(std::string("undefined"));
          return;
        }
        GLibPtr<gchar> json(jsc_value_to_json(value.get(), 0));
        if (!json) {
          finished(Failure{"the result is not JSON"});
          return;
        }
        finished(std::string(json.get()));
      },
      hold(std::move(done)));
  return {};
}

GtkWidget* GtkWebEngine::widget(const WKWebView& webView) const {
  TAVRO_ASSERT_MAIN_THREAD();
  auto* page = pageOf<Page>(webView);
  return page ? GTK_WIDGET(page->view.get()) : nullptr;
}

void GtkWebEngine::setMediaSessionListener(std::function<void(const Value&)> listener) {
  TAVRO_ASSERT_MAIN_THREAD();
  impl_->mediaSessionListener = std::move(listener);
}

void GtkWebEngine::runInAppDocument(const std::string& script) {
  TAVRO_ASSERT_MAIN_THREAD();
  if (Page* page = impl_->appDocumentPage())
    evaluateIn(page->view.get(), appDocumentOnly(script), [](JSCValue*, GError*) {});
}

void GtkWebEngine::openInAppDocument(std::vector<std::string> paths) {
  TAVRO_ASSERT_MAIN_THREAD();
  // Whoever asks (a later launch, the media controls, any client of the
  // session bus), the page gets existing regular files by absolute path only.
  std::erase_if(paths, [](const std::string& path) {
    return !g_path_is_absolute(path.c_str()) || !g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR);
  });
  if (paths.empty()) return;
  impl_->filesToOpen.push_back(std::move(paths));
  impl_->openFilesWhenLoaded();
}

}  // namespace platform
