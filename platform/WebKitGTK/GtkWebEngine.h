#pragma once
// The real engine on the desktop: each WKWebView is a WebKitWebView, all of
// them in one web context whose website data (cookies included) persists in
// the application's home, with the web application served from the
// resources' public/ folder under the app scheme.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WebKit/WebDeviceControl.h"
#include "WebKit/WebEngine.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

// Lets web processes play media from the app scheme. It sets an environment
// variable, so the host calls it before any thread of its own runs; the engine
// calls it again when made, which then only reads.
void allowAppSchemeMedia();

class GtkWebEngine : public WebEngine, public WebDeviceControl {
 public:
  struct Folders {
    std::string data;          // website data and the cookie database
    std::string cache;         // the engine's caches
    std::string publicFolder;  // what the app scheme serves
  };
  explicit GtkWebEngine(Folders folders);
  ~GtkWebEngine() override;
  // The current engine when it is this one.
  static GtkWebEngine* active();
  WebDeviceControl* deviceControl() override { return this; }

  Result<void> pageNavigation(WKWebView& webView, const std::string& url, WKNavigationType type,
                              bool newWindow) override;
  void terminateWebContent(WKWebView& webView) override;
  Result<void> evaluateForDeveloper(WKWebView& webView, const std::string& script, DeveloperResult done) override;

  // Makes the first page's view now and starts its web process, so that the
  // process starts beside the rest of the launch instead of after it.
  void startWebProcessForFirstView();

  // The widget that shows the web view (owned by its page), when this engine
  // made the web view.
  GtkWidget* widget(const WKWebView& webView) const;

  // What the app's documents in the app's window post on the media session
  // channel (see MediaSessionCatcher.h); nothing else reaches it.
  void setMediaSessionListener(std::function<void(const Value& body)> listener);
  // Runs a script in the app's window's app document, when one is shown.
  void runInAppDocument(const std::string& script);
  // Hands files to the app's page as its `tavro-open` event, once an app
  // document has loaded in the app's window (kept until then); only
  // existing regular files, by absolute path, are passed.
  void openInAppDocument(std::vector<std::string> paths);

 protected:
  std::unique_ptr<WebEnginePage> makePage(WKWebView& webView) override;
  void startLoad(WKWebView& webView, const URLRequest& request) override;
  void startReload(WKWebView& webView) override;
  void runScript(WKWebView& webView, const std::string& script, EvaluationCompletion completion) override;
  void applyGestures(WKWebView& webView) override;
  void readCookies(std::function<void(std::vector<HTTPCookie>)> completion) override;
  // Cookies set here are kept for a year, as a login page's session cookies
  // are, so that they outlive the process like a real sign-in does.
  void storeCookie(const HTTPCookie& cookie, std::function<void()> completion) override;
  // The URI of the last committed load: WebKit's own URI changes as soon as a
  // load starts.
  std::optional<std::string> committedURL(const WKWebView& webView) const override;

 private:
  struct Impl;
  struct Page;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
