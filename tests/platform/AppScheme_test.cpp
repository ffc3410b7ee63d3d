// What the app scheme answers for a request path: a file of public/, a 404
// for what is not there, or a refusal (a network error) for whatever is
// malformed, leads out of public/ or is no regular file. The path rules are
// checked on a resources folder with public/ beside a secret file and a
// sibling folder whose name starts like public's, with links in and out; the
// answers, through a real web view's fetch() and XMLHttpRequest.
#include "WebKitGTK/AppScheme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UIKit/UIViewController.h"
#include "WebKit/WKWebView.h"
#include "WebKitGTK/GtkDesktop.h"
#include "tests/support/Display.h"
#include "tests/support/TestHome.h"

namespace platform {
namespace {
using tavro::testing::makeTemporaryDirectory;
using tavro::testing::pumpUntil;
using tavro::testing::TestHome;
using tavro::testing::writeFile;
using Outcome = AppSchemeTarget::Outcome;

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

AppSchemeTarget found(const std::string& file) { return {Outcome::Found, file, false}; }
AppSchemeTarget foundIndex(const std::string& file) { return {Outcome::Found, file, true}; }
const AppSchemeTarget kNotFound{Outcome::NotFound, {}, false};
const AppSchemeTarget kRefused{Outcome::Refused, {}, false};

std::string describe(const AppSchemeTarget& target) {
  switch (target.outcome) {
    case Outcome::Found: return std::string(target.folderIndex ? "index " : "file ") + target.file;
    case Outcome::NotFound: return "not found";
    case Outcome::Refused: return "refused";
  }
  return "?";
}

class AppScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    base = realPath(makeTemporaryDirectory("tavro-scheme"));
    publicFolder = base + "/public";
    writeFile(publicFolder + "/index.html", "<!DOCTYPE html>");
    writeFile(publicFolder + "/css/a.css", "body {}");
    writeFile(publicFolder + "/music/index.html", "<!DOCTYPE html>music");
    writeFile(publicFolder + "/a b.txt", "spaced");
    writeFile(publicFolder + "/%2e%2e/x.txt", "a folder literally named %2e%2e");
    writeFile(publicFolder + "/odd/index.html/x.txt", "a folder named index.html");
    writeFile(base + "/secret.txt", "outside");
    writeFile(base + "/public-old/secret.txt", "outside, in a sibling");
    writeFile(base + "/public-old/index.html", "outside, a sibling's index");
    ASSERT_EQ(::mkfifo((publicFolder + "/pipe").c_str(), 0600), 0);
    link("css/a.css", "inside-link");
    link("css", "alias");
    link("music", "music-alias");
    link("missing.html", "dangling");
    link("loop", "loop");
    link("../secret.txt", "outside-link");
    link("../no-such.txt", "outside-link-to-nothing");
    link(base + "/secret.txt", "absolute-link");
    link(base + "/no-such.txt", "absolute-link-to-nothing");
    link(publicFolder + "/css/a.css", "absolute-inside-link");
    link("..", "parent");
    link("../public-old/secret.txt", "sibling-link");
    link("../public-old", "sibling-folder-link");
    link("../no-such-folder", "folder-link-to-nothing");
    std::filesystem::create_directories(publicFolder + "/index-out");
    link("../../secret.txt", "index-out/index.html");
  }
  void TearDown() override { std::filesystem::remove_all(base); }

  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (publicFolder + "/" + name).c_str()), 0) << name;
  }

  void expectEach(const std::vector<std::pair<std::string, AppSchemeTarget>>& cases) const {
    for (const auto& [path, expected] : cases)
      EXPECT_EQ(describe(resolveAppSchemePath(publicFolder, path)), describe(expected)) << path;
  }

  std::string base;
  std::string publicFolder;
};

TEST_F(AppScheme, RefusesEveryPathThatLeavesPublic) {
  std::vector<std::pair<std::string, AppSchemeTarget>> cases;
  for (const std::string path : {
           "/../secret.txt",
           "/css/../../secret.txt",
           "/%2e%2e/secret.txt",
           "/%2E%2E/secret.txt",
           "/%2E%2E%2Fsecret.txt",
           "/.%2e/secret.txt",
           "/%2e./secret.txt",
           "/..%2fsecret.txt",
           "/css%2f..%2f..%2fsecret.txt",
           "/%2e%2e%2f%2e%2e%2fsecret.txt",
           "/..%5csecret.txt",
           "/..\\secret.txt",
           "/css\\..\\..\\secret.txt",
           "/%2e%2e",
           "/outside-link",
           "/absolute-link",
           "/parent",
           "/parent/",
           "/parent/secret.txt",
           "/parent/public/../secret.txt",
           "/sibling-link",
           "/sibling-folder-link/",
           "/parent/public-old/secret.txt",
           "/index-out/",
       })
    cases.emplace_back(path, kRefused);
  expectEach(cases);
}

// Outside public/ the walk stops at the first step, so a link to something
// that is there and one to something that is not are refused alike: no
// answer tells what lies outside.
TEST_F(AppScheme, RefusesLinksOutWhetherOrNotWhatTheyNameExists) {
  expectEach({
      {"/outside-link-to-nothing", kRefused},
      {"/absolute-link-to-nothing", kRefused},
      {"/folder-link-to-nothing/", kRefused},
      {"/folder-link-to-nothing/index.html", kRefused},
      {"/parent/no-such.txt", kRefused},
      {"/parent/no-such-folder/", kRefused},
      {"/sibling-folder-link/no-such.txt", kRefused},
  });
}

// A NUL would end the path early at the system call and serve index.html.
TEST_F(AppScheme, RefusesMalformedPathsAndWhatIsNoRegularFile) {
  expectEach({
      {"/index.html%00.png", kRefused},
      {std::string("/index.html\0.png", 16), kRefused},
      {"/index.html%", kRefused},
      {"/index.html%2", kRefused},
      {"/%zzindex.html", kRefused},
      {"/pipe", kRefused},
      {"/loop", kRefused},
  });
}

TEST_F(AppScheme, WhatIsNotThereInsidePublicIsNotFound) {
  expectEach({
      {"/missing.html", kNotFound},
      {"/css/missing.css", kNotFound},
      {"/no-folder/a.css", kNotFound},
      {"/dangling", kNotFound},
      // A folder without index.html, reached directly or through a link.
      {"/css", kNotFound},
      {"/css/", kNotFound},
      {"/alias/", kNotFound},
      {"/odd/", kNotFound},
      // A file used as a folder.
      {"/index.html/x", kNotFound},
      {"/css/a.css/", kNotFound},
      // An absolute path in the request names a path under public/.
      {"/" + base + "/secret.txt", kNotFound},
      {"/%2F" + base.substr(1) + "/secret.txt", kNotFound},
  });
}

TEST_F(AppScheme, ServesFilesAndFolderIndexesInsidePublicIgnoringQueryAndFragment) {
  const std::string index = publicFolder + "/index.html";
  const std::string css = publicFolder + "/css/a.css";
  const std::string music = publicFolder + "/music/index.html";
  expectEach({
      {"/", foundIndex(index)},
      {"", foundIndex(index)},
      {"/?next=/../secret.txt", foundIndex(index)},
      {"/#top", foundIndex(index)},
      {"/index.html", found(index)},
      {"//index.html", found(index)},
      {"/css/a.css", found(css)},
      {"/css/./a.css", found(css)},
      {"/css/a.css?v=3", found(css)},
      {"/css/a.css#section", found(css)},
      {"/index.html?path=%2e%2e%2fsecret.txt#..", found(index)},
      {"/a%20b.txt", found(publicFolder + "/a b.txt")},
      // Escapes are decoded once: this names the folder called "%2e%2e".
      {"/%252e%252e/x.txt", found(publicFolder + "/%2e%2e/x.txt")},
      {"/music/", foundIndex(music)},
      {"/music", foundIndex(music)},
      {"/music-alias/", foundIndex(music)},
      // Links that stay inside are followed to the file they name, also by
      // way of the folder's own absolute path or its parent.
      {"/inside-link", found(css)},
      {"/alias/a.css", found(css)},
      {"/absolute-inside-link", found(css)},
      {"/parent/public/css/a.css", found(css)},
  });
}

// The resources are often reached through a link (the build folder links the
// source tree's); the inside test is made on the folder's real path.
TEST_F(AppScheme, ServesFromAPublicFolderReachedThroughALink) {
  ASSERT_EQ(::symlink(publicFolder.c_str(), (base + "/via").c_str()), 0);
  EXPECT_EQ(resolveAppSchemePath(base + "/via", "/css/a.css"), found(publicFolder + "/css/a.css"));
  EXPECT_EQ(resolveAppSchemePath(base + "/via", "/outside-link"), kRefused);
  EXPECT_EQ(resolveAppSchemePath(base + "/missing", "/index.html"), kRefused);
}

// Routes of a page that routes by history are its index; what has an
// extension, what is there and what is refused keep their outcome.
TEST_F(AppScheme, HistoryFallbackMakesRoutesTheIndexAndNothingElse) {
  const auto index = found(publicFolder + "/index.html");
  for (const auto& [path, expected] : std::vector<std::pair<std::string, AppSchemeTarget>>{
           {"/albums/12", index},
           {"/albums/12/", index},
           {"/v1.2/route?x=a.b#c.d", index},
           {"/css", index},  // a folder without index.html is no file either
           {"/missing.css", kNotFound},
           {"/css/missing.js", kNotFound},
           {"/css/a.css", found(publicFolder + "/css/a.css")},
           {"/music/", foundIndex(publicFolder + "/music/index.html")},
           {"/../secret.txt", kRefused},
           {"/outside-link-to-nothing", kRefused},
           {"/dangling", index},
       }) {
    EXPECT_EQ(describe(withHistoryFallback(publicFolder, path, resolveAppSchemePath(publicFolder, path))),
              describe(expected))
        << path;
  }
}

// The answers as the page reads them, on the real engine.
class Page : public WKNavigationDelegate {
 public:
  Page() {
    writeFile(publicFolder + "/index.html", "<!DOCTYPE html>home");
    writeFile(publicFolder + "/css/a.css", "body {}");
    writeFile(publicFolder + "/music/index.html", "<!DOCTYPE html>music");
    writeFile(base + "/secret.txt", "outside");
    EXPECT_EQ(::mkfifo((publicFolder + "/pipe").c_str(), 0600), 0);
    EXPECT_EQ(::symlink("../secret.txt", (publicFolder + "/outside-link").c_str()), 0);
    startDesktop({home.home, publicFolder, [] {}});
    webView = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
  }

  bool respondsToSelector(std::string_view) const override { return true; }
  void webViewDidFinishNavigation(WKWebView&, const WKNavigation*) override { ++finished; }

  bool load(const std::string& path) {
    int before = finished;
    webView->loadRequest({"tavro-app://localhost/" + path});
    return pumpUntil([&] { return finished > before; });
  }

  std::optional<Value> evaluate(const std::string& script) {
    std::optional<std::optional<Value>> result;
    webView->evaluateJavaScript(script, [&](std::optional<Value> value, std::optional<NSError>) { result = value; });
    if (!pumpUntil([&] { return result.has_value(); })) return std::nullopt;
    return *result;
  }

  // A script's text result, or "no text".
  std::string text(const std::string& script) {
    auto value = evaluate(script);
    return value && value->isString() ? value->string() : "no text";
  }

  // What fetch() gave: "STATUS TYPE|BODY", or the name of what it threw.
  std::string fetched(const std::string& url) {
    evaluate("window.__fetched = undefined; fetch('" + url +
             "').then(async (r) => { window.__fetched = r.status + ' ' + r.headers.get('Content-Type') + '|' + "
             "(await r.text()); }, (e) => { window.__fetched = e.name; }); true");
    std::string answer;
    pumpUntil([&] { return (answer = text("window.__fetched")) != "no text"; });
    return answer;
  }

  // The same through a synchronous XMLHttpRequest.
  std::string requested(const std::string& url) {
    return text("(() => { const x = new XMLHttpRequest(); x.open('GET', '" + url +
                "', false); try { x.send(); } catch (e) { return e.name; } "
                "return x.status + ' ' + x.getResponseHeader('Content-Type') + '|' + x.responseText; })()");
  }

  TestHome home{"", /*virtualClock=*/false};
  std::string base = home.home;
  std::string publicFolder = home.home + "/public";
  std::shared_ptr<WKWebView> webView;
  int finished = 0;
};

TEST(AppSchemeInAWebView, FetchAndSynchronousRequestsSeeTheStatusTheBodyAndTheType) {
  TAVRO_ON_A_DISPLAY();
  auto page = std::make_shared<Page>();
  page->webView->setNavigationDelegate(page);
  ASSERT_TRUE(page->load("index.html"));
  const std::string notFound = "404 text/plain; charset=utf-8|Not found\n";
  const std::string musicIndex = "200 text/html; charset=utf-8|<!DOCTYPE html>music";
  const std::string network = "NetworkError";
  struct Case {
    std::string url;
    std::string fetched;  // what fetch() gives; a refusal rejects with a TypeError
    std::string requested;
  };
  const std::vector<Case> cases = {
      {"css/a.css", "200 text/css; charset=utf-8|body {}", "200 text/css; charset=utf-8|body {}"},
      {"missing.html", notFound, notFound},
      {"css/", notFound, notFound},
      {"css", notFound, notFound},
      {"music/", musicIndex, musicIndex},
      {"/", "200 text/html; charset=utf-8|<!DOCTYPE html>home", "200 text/html; charset=utf-8|<!DOCTYPE html>home"},
      {"music", "301 text/plain; charset=utf-8|Moved\n", "301 text/plain; charset=utf-8|Moved\n"},
      {"..%2fsecret.txt", "TypeError", network},
      {"outside-link", "TypeError", network},
      {"index.html%00", "TypeError", network},
      {"a%5cb", "TypeError", network},
      {"pipe", "TypeError", network},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page->fetched(c.url), c.fetched) << c.url;
    EXPECT_EQ(page->requested(c.url), c.requested) << c.url;
  }
}

// A folder's index named without the slash is sent on to the name with it, so
// that what the index names relatively resolves inside its folder; the way
// through leaves nothing in the history to go back to.
TEST(AppSchemeInAWebView, AFolderNamedWithoutItsSlashMovesToTheNameWithIt) {
  TAVRO_ON_A_DISPLAY();
  auto page = std::make_shared<Page>();
  page->webView->setNavigationDelegate(page);
  ASSERT_TRUE(page->load("index.html"));
  page->webView->loadRequest({"tavro-app://localhost/music?v=2"});
  ASSERT_TRUE(pumpUntil([&] {
    return page->webView->URL() == "tavro-app://localhost/music/?v=2" &&
           page->text("document.readyState") == "complete";
  }));
  EXPECT_EQ(page->text("document.body.textContent"), "music");
  EXPECT_EQ(page->text("new URL('a.flac', document.baseURI).href"), "tavro-app://localhost/music/a.flac");
  const auto& history = page->webView->backForwardList();
  ASSERT_EQ(history.backList().size(), 1u);
  EXPECT_EQ(history.backList()[0].URL, "tavro-app://localhost/index.html");
  // A request sees the answer itself: WebKit does not follow it.
  EXPECT_EQ(page->text("(() => { const x = new XMLHttpRequest(); x.open('GET', '/music?v=3', false); x.send(); "
                       "return x.status + ' ' + x.getResponseHeader('Location'); })()"),
            "301 /music/?v=3");
}

}  // namespace
}  // namespace platform
