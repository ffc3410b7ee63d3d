// The bundled example's backend, asked over loopback HTTP the way the host,
// the player page, the backend's own pages and strangers would ask it: as
// tavro-host --headless runs it (with a token of the host's own, which no
// test can read), and alone in the same embedded runtime with a token the
// test chooses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/BackendAlone.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::BackendAlone;
using testing::eventually;
using testing::HostProcess;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr char kFlag[] = "/__qishui-open-flag";
constexpr char kTracks[] = "/api/tracks";
constexpr char kGenerated[] = "/generated/arpeggio.wav";
constexpr char kAppOrigin[] = "tavro-app://localhost";
constexpr char kForeignOrigin[] = "https://evil.example";
constexpr char kBase[] = "http://127.0.0.1:3213";
constexpr char kToken[] = "5f1d3c9a0b7e4d2c8a6f1e3b9d7c5a40";
constexpr char kOtherToken[] = "00000000000000000000000000000000";

const std::string kTokenVariable = std::string("TAVRO_BACKEND_TOKEN=") + kToken;

httplib::Client backend() {
  httplib::Client client("127.0.0.1", 3213);
  client.set_connection_timeout(1);
  client.set_read_timeout(10);
  return client;
}

std::optional<std::string> flag() {
  auto response = backend().Get(kFlag);
  if (!response || response->status != 200) return std::nullopt;
  return response->body;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

void writeFile(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// The path of a URL the backend handed out, with or without its query.
std::string pathOf(const std::string& url, bool withQuery = true) {
  EXPECT_EQ(url.rfind(kBase, 0), 0u) << url;
  std::string path = url.substr(std::string(kBase).size());
  return withQuery ? path : path.substr(0, path.find('?'));
}

Json trackList() {
  auto response = backend().Get(kTracks, {{"X-Tavro-Token", kToken}});
  if (!response || response->status != 200) return Json();
  return Json::parse(response->body, nullptr, false);
}

// Starts a headless host and waits until this host's own backend answers.
struct Backend {
  explicit Backend(const std::vector<std::string>& environment = {})
      : home(testing::makeTemporaryDirectory("tavro-backend")), host(home, {"--headless"}, environment) {
    up = eventually(
        [&] { return !testing::readLines(home + "/Documents/tavro-backend.log").empty() && flag().has_value(); }, 15);
  }
  std::string home;
  HostProcess host;
  bool up = false;
};

// A raw loopback connection to the backend, for callers no HTTP client
// would be: silent, slow, or too many.
class Connection {
 public:
  std::string received;  // what the server sent so far

  // A small receive buffer makes a response that is not read back up into
  // the server, as a paused <audio> element's does.
  explicit Connection(int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3213);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(Connection&& other) noexcept
      : received(std::move(other.received)), fd_(std::exchange(other.fd_, -1)), connected_(other.connected_),
        closed_(other.closed_) {}
  Connection& operator=(Connection&&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Something came, or the end: a read would not wait.
  bool readable() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // Takes what has come without waiting; whether the server has closed the
  // connection (or reset it).
  bool closedByServer() {
    while (!closed_) {
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) received.append(chunk, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
      else break;
    }
    return closed_;
  }
  // Reads until the server closes the connection or `seconds` pass.
  bool readToEnd(double seconds) { return eventually([&] { return closedByServer(); }, seconds); }
  // Reads until the head of a response has come.
  bool readHead(double seconds) {
    return eventually([&] { return closedByServer() || received.find("\r\n\r\n") != std::string::npos; }, seconds) &&
           received.find("\r\n\r\n") != std::string::npos;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

// ---- as the host runs it -------------------------------------------------

struct Call {
  const char* method;
  std::string path;
  std::optional<std::string> origin;  // no Origin header when absent
  std::string host = "127.0.0.1:3213";
  int status;
  const char* flagAfter;
};

TEST(ExampleBackendEndToEnd, TheFlagAndTheLoginPageAnswerOnlyTheHostAndTheApp) {
  Backend running;
  ASSERT_TRUE(running.up) << "the backend did not start (is 127.0.0.1:3213 taken?)";
  const std::string raise = std::string(kFlag) + "/raise", lower = std::string(kFlag) + "/lower";
  const std::string login = "/qishui-login/login.html", own = "http://127.0.0.1:3213";
  const Call calls[] = {
      {"GET", kFlag, std::nullopt, "127.0.0.1:3213", 200, "false"},
      {"GET", raise, std::nullopt, "127.0.0.1:3213", 405, "false"},       // a link or an image cannot raise it
      {"POST", raise, "https://evil.example", "127.0.0.1:3213", 403, "false"},
      {"POST", raise, "null", "127.0.0.1:3213", 403, "false"},            // a sandboxed frame or a file
      {"POST", raise, "tavro-app://localhost.evil", "127.0.0.1:3213", 403, "false"},
      {"POST", raise, kAppOrigin, "127.0.0.1:3213", 200, "true"},
      {"GET", kFlag, "https://evil.example", "127.0.0.1:3213", 403, "true"},
      {"GET", kFlag, std::nullopt, "evil.example:3213", 403, "true"},     // a rebound name
      {"GET", login, "https://evil.example", "127.0.0.1:3213", 403, "true"},
      {"GET", login, std::nullopt, "127.0.0.1:3213", 200, "true"},
      {"GET", login, kAppOrigin, "127.0.0.1:3213", 200, "true"},
      {"GET", lower, kAppOrigin, "127.0.0.1:3213", 405, "true"},
      {"POST", lower, "http://127.0.0.1:3214", "127.0.0.1:3213", 403, "true"},
      {"POST", lower, own, "127.0.0.1:3213", 200, "false"},               // the login page's own button
      {"POST", raise, std::nullopt, "localhost:3213", 200, "true"},
      {"POST", kFlag, std::nullopt, "127.0.0.1:3213", 405, "true"},
      {"POST", lower, std::nullopt, "127.0.0.1:3213", 200, "false"},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(std::string(call.method) + " " + call.path + " origin=" + call.origin.value_or("none") +
                 " host=" + call.host);
    httplib::Headers headers = {{"Host", call.host}};
    if (call.origin) headers.emplace("Origin", *call.origin);
    auto client = backend();
    auto response = std::string(call.method) == "GET" ? client.Get(call.path.c_str(), headers)
                                                      : client.Post(call.path.c_str(), headers, "", "text/plain");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, call.status);
    if (response->status == 200 && call.path != login) {
      EXPECT_EQ(response->get_header_value("Access-Control-Allow-Origin"), kAppOrigin);
    }
    EXPECT_NE(response->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(flag(), std::optional<std::string>(call.flagAfter));
  }
  EXPECT_EQ(running.host.finish(), 0);
}

// Another account on the machine reaches the port as easily as the page:
// without the host's token of this run it learns nothing of the music.
TEST(ExampleBackendEndToEnd, TheHostsBackendGivesTheMusicToNoOneWithoutItsToken) {
  Backend running;
  ASSERT_TRUE(running.up) << "the backend did not start (is 127.0.0.1:3213 taken?)";
  struct Asked {
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::string media = "/media/00000000000000000000000000000000/a.mp3";
  const Asked asked[] = {
      {kTracks, {}, 401},
      {kTracks, {{"Origin", kAppOrigin}}, 401},
      {kTracks, {{"X-Tavro-Token", kOtherToken}}, 401},
      {std::string(kTracks) + "?token=" + kOtherToken, {}, 401},
      {kTracks, {{"Origin", kForeignOrigin}}, 403},
      {media, {}, 401},
      {media + "?token=" + kOtherToken, {}, 401},
      {kGenerated, {}, 401},
      {"/no/such/path", {}, 401},  // no telling what exists, either
  };
  for (const auto& one : asked) {
    SCOPED_TRACE(one.path);
    auto response = backend().Get(one.path.c_str(), one.headers);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, one.status);
    EXPECT_LE(response->body.size(), 64u);
  }
  // The host's own poll of the flag needs no token.
  EXPECT_EQ(flag(), std::optional<std::string>("false"));
  EXPECT_EQ(running.host.finish(), 0);
}

// ---- alone, with the test's token -----------------------------------------

struct Music {
  Music() : dir(testing::makeTemporaryDirectory("tavro-music")) {}
  ~Music() { fs::remove_all(dir); }
  std::string environment() const { return "TAVRO_MUSIC_DIR=" + dir; }
  std::string dir;
};

TEST(ExampleBackendEndToEnd, TheMusicTakesThisRunsTokenByHeaderOrQuery) {
  Music music;
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7) % 251));
  writeFile(music.dir + "/a.mp3", bytes);
  BackendAlone alone({kTokenVariable, music.environment()});
  ASSERT_TRUE(alone.up()) << alone.output();
  Json list = trackList();
  ASSERT_EQ(list["tracks"].size(), 1u) << list;
  const std::string media = pathOf(list["tracks"][0]["url"], false);  // the file's path

  const std::string header = "X-Tavro-Token";
  struct Asked {
    const char* what;
    httplib::Headers headers;
    std::string query;
    int status;
  };
  const Asked asked[] = {
      {"no token", {}, "", 401},
      {"a wrong token", {{header, kOtherToken}}, "", 401},
      {"the token in capitals", {{header, upper(kToken)}}, "", 401},
      {"the token cut short", {{header, std::string(kToken).substr(0, 31)}}, "", 401},
      {"the token and more", {{header, std::string(kToken) + "0"}}, "", 401},
      {"an empty token", {{header, ""}}, "?token=", 401},
      {"a wrong token in the query", {}, std::string("?token=") + kOtherToken, 401},
      {"the token under another name", {}, std::string("?tok=") + kToken, 401},
      {"the token", {{header, kToken}}, "", 200},
      {"the token in the query", {}, std::string("?token=") + kToken, 200},
      {"the token from the app's page", {{header, kToken}, {"Origin", kAppOrigin}}, "", 200},
      {"the token from a foreign page", {{header, kToken}, {"Origin", kForeignOrigin}}, "", 403},
      {"the token in the query from a foreign page", {{"Origin", kForeignOrigin}}, std::string("?token=") + kToken, 403},
      {"the token under a rebound name", {{header, kToken}, {"Host", "evil.example:3213"}}, "", 403},
  };
  for (const auto& path : {std::string(kTracks), media, std::string(kGenerated)}) {
    for (const auto& one : asked) {
      SCOPED_TRACE(path + " with " + one.what);
      auto response = backend().Get((path + one.query).c_str(), one.headers);
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, one.status);
      if (response->status != 200) {
        EXPECT_LE(response->body.size(), 64u);
        EXPECT_THAT(response->body, Not(HasSubstr("a.mp3")));
      } else if (path == kTracks) {
        EXPECT_EQ(Json::parse(response->body, nullptr, false)["tracks"].size(), 1u);
      } else if (path == kGenerated) {
        EXPECT_EQ(response->body.substr(0, 4), "RIFF");
      } else {
        EXPECT_TRUE(response->body == bytes) << response->body.size() << " bytes";
      }
    }
  }
  // Whatever it printed or logged, the token is not in it.
  EXPECT_THAT(alone.output(), Not(HasSubstr(kToken)));
  EXPECT_THAT(alone.log(), Not(HasSubstr(kToken)));
}

// The page plays the list's URLs as they are, through an <audio> element
// that sends no headers of ours: the files of a folder, or the tones of an
// empty one.
TEST(ExampleBackendEndToEnd, TheListsURLsCarryTheTokenForTheAudioElement) {
  struct Folder {
    const char* source;
    std::vector<std::string> files;
  };
  const Folder folders[] = {{"folder", {"a.mp3", "sub/b b.flac"}}, {"generated", {}}};
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.source);
    Music music;
    for (const auto& file : folder.files) writeFile(music.dir + "/" + file, "audio of " + file);
    BackendAlone alone({kTokenVariable, music.environment()});
    ASSERT_TRUE(alone.up()) << alone.output();
    Json list = trackList();
    ASSERT_EQ(list["source"], folder.source) << list;
    ASSERT_FALSE(list["tracks"].empty());
    for (const auto& track : list["tracks"]) {
      std::string url = track["url"];
      SCOPED_TRACE(url);
      EXPECT_EQ(url.substr(url.find('?')), std::string("?token=") + kToken);
      auto response = backend().Get(pathOf(url).c_str());
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->get_header_value("Content-Type").rfind("audio/", 0), 0u);
    }
  }
}

// The token header makes the page's fetches preflighted: the app's are
// answered (and may be kept a while), nobody else's.
TEST(ExampleBackendEndToEnd, APreflightIsAnsweredForTheAppAlone) {
  BackendAlone alone({kTokenVariable});
  ASSERT_TRUE(alone.up()) << alone.output();
  struct Preflight {
    std::optional<std::string> origin;
    int status;
  };
  const Preflight preflights[] = {
      {kAppOrigin, 204},
      {kForeignOrigin, 403},
      {"null", 403},
      {"tavro-app://localhost.evil", 403},
      {"http://127.0.0.1:3213", 403},  // the login page's fetches are same-origin
      {std::nullopt, 403},
  };
  for (const auto& [path, method] : {std::pair{kTracks, "GET"}, std::pair{"/__qishui-open-flag/raise", "POST"}}) {
    for (const auto& preflight : preflights) {
      SCOPED_TRACE(std::string(path) + " from " + preflight.origin.value_or("no origin"));
      httplib::Headers headers = {{"Access-Control-Request-Method", method},
                                  {"Access-Control-Request-Headers", "x-tavro-token"}};
      if (preflight.origin) headers.emplace("Origin", *preflight.origin);
      auto response = backend().Options(path, headers);
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, preflight.status);
      if (preflight.status == 204) {
        EXPECT_EQ(response->get_header_value("Access-Control-Allow-Origin"), kAppOrigin);
        EXPECT_THAT(upper(response->get_header_value("Access-Control-Allow-Headers")), HasSubstr("X-TAVRO-TOKEN"));
        EXPECT_THAT(response->get_header_value("Access-Control-Allow-Methods"), HasSubstr(method));
        EXPECT_GE(std::atoi(response->get_header_value("Access-Control-Max-Age").c_str()), 60);
      } else {
        EXPECT_FALSE(response->has_header("Access-Control-Allow-Origin"));
        EXPECT_FALSE(response->has_header("Access-Control-Allow-Headers"));
      }
    }
  }
  EXPECT_EQ(flag(), std::optional<std::string>("false"));  // a preflight changes nothing
}

// An older host, or a developer's `node main.js`, gives no token (or a
// malformed one): the music answers no one, the flag still answers the host,
// and one line says why. No token is made up, so none is printed.
TEST(ExampleBackendEndToEnd, WithoutAWellFormedTokenItFailsClosed) {
  struct Start {
    const char* what;
    std::vector<std::string> environment;
  };
  const Start starts[] = {
      {"no token", {}},
      {"an empty token", {"TAVRO_BACKEND_TOKEN="}},
      {"a short token", {"TAVRO_BACKEND_TOKEN=abc"}},
      {"a token in capitals", {"TAVRO_BACKEND_TOKEN=" + upper(kToken)}},
  };
  const std::regex tokenLike("[0-9a-fA-F]{32}");
  for (const auto& start : starts) {
    SCOPED_TRACE(start.what);
    BackendAlone alone(start.environment);
    ASSERT_TRUE(alone.up()) << alone.output();
    for (const auto& tried : {std::string(), std::string("abc"), std::string(kToken), upper(kToken)}) {
      SCOPED_TRACE("tried '" + tried + "'");
      for (const auto& path : {std::string(kTracks), std::string(kGenerated)}) {
        auto byHeader = backend().Get(path.c_str(), {{"X-Tavro-Token", tried}});
        auto byQuery = backend().Get((path + "?token=" + tried).c_str());
        ASSERT_TRUE(byHeader && byQuery);
        EXPECT_EQ(byHeader->status, 401);
        EXPECT_EQ(byQuery->status, 401);
      }
    }
    EXPECT_EQ(flag(), std::optional<std::string>("false"));
    std::string output = alone.output();
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_THAT(output, HasSubstr("backend: TAVRO_BACKEND_TOKEN is not"));
    EXPECT_FALSE(std::regex_search(output, tokenLike)) << output;
    EXPECT_FALSE(std::regex_search(alone.log(), tokenLike)) << alone.log();
  }
}

// A name beginning with a dot is hidden however the request spells it, and
// a link does not unhide what it leads to.
TEST(ExampleBackendEndToEnd, HiddenFilesAndFoldersAreNeitherListedNorServed) {
  Music music;
  writeFile(music.dir + "/visible.mp3", "visible");
  writeFile(music.dir + "/sub/ok.flac", "ok");
  writeFile(music.dir + "/.hidden.mp3", "hidden file");
  writeFile(music.dir + "/.secret/inside.mp3", "hidden folder");
  writeFile(music.dir + "/sub/.deep.flac", "hidden deeper");
  fs::create_symlink(".hidden.mp3", music.dir + "/shown.mp3");
  fs::create_directory_symlink(".secret", music.dir + "/door");
  BackendAlone alone({kTokenVariable, music.environment()});
  ASSERT_TRUE(alone.up()) << alone.output();

  Json list = trackList();
  std::vector<std::string> keys;
  for (const auto& track : list["tracks"]) keys.push_back(track["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"music:sub/ok.flac", "music:visible.mp3"})) << list;
  ASSERT_FALSE(list["tracks"].empty());
  std::string first = pathOf(list["tracks"][0]["url"], false);
  const std::string media = first.substr(0, first.size() - std::string("sub/ok.flac").size());

  const std::string served = media + "visible.mp3";
  const std::string hidden[] = {
      media + ".hidden.mp3",
      media + "%2ehidden.mp3",
      media + "%2Ehidden.mp3",
      media + ".secret/inside.mp3",
      media + "%2esecret/inside.mp3",
      media + "%2Esecret%2Finside.mp3",
      media + "sub/.deep.flac",
      media + "sub/%2edeep.flac",
      media + "sub%2F%2Edeep.flac",
      media + "shown.mp3",        // a link to a hidden file
      media + "door/inside.mp3",  // a link to a hidden folder
  };
  auto visible = backend().Get(served.c_str(), {{"X-Tavro-Token", kToken}});
  ASSERT_TRUE(visible);
  EXPECT_EQ(visible->status, 200);
  EXPECT_EQ(visible->body, "visible");
  for (const auto& path : hidden) {
    SCOPED_TRACE(path);
    auto response = backend().Get(path.c_str(), {{"X-Tavro-Token", kToken}});
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->status == 404 || response->status == 400) << response->status;
    EXPECT_THAT(response->body, Not(HasSubstr("hidden")));
  }
}

// Callers too slow to send their request are closed, each after its own
// limit, while a response the caller has stopped reading (a paused <audio>
// element's) outlives every one of them and then ends whole. The stream
// stops moving within moments of its start, so it outlives the slow callers
// opened after it, and a last one opened once those are closed: longer
// than any of the limits, whichever of them a change made apply to it.
TEST(ExampleBackendEndToEnd, SlowCallersAreClosedWhileAPausedStreamLivesOn) {
  Music music;
  const std::size_t size = 16 << 20;  // more than the sockets' buffers hold
  writeFile(music.dir + "/long.wav", std::string(size, 'x'));
  BackendAlone alone({kTokenVariable, music.environment()});
  ASSERT_TRUE(alone.up()) << alone.output();
  Json list = trackList();
  ASSERT_EQ(list["tracks"].size(), 1u) << list;

  Connection paused(65536);
  ASSERT_TRUE(paused.connected());
  ASSERT_TRUE(paused.send("GET " + pathOf(list["tracks"][0]["url"]) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:3213\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(paused.readHead(5)) << paused.received;
  ASSERT_EQ(paused.received.rfind("HTTP/1.1 200", 0), 0u) << paused.received;

  struct Slow {
    const char* what;
    std::string sends;
    std::string answerBefore;  // the status line it gets before the end, if any
  };
  const Slow slow[] = {
      {"sends nothing", "", ""},
      {"stops inside its head", "GET /__qishui-open-flag HTTP/1.1\r\nHost: 127.0.0.1:3213\r\n", ""},
      {"stops inside its body", "POST /__qishui-open-flag HTTP/1.1\r\nHost: 127.0.0.1:3213\r\nContent-Length: 100\r\n\r\nab",
       "HTTP/1.1 405"},
      {"stays idle after its answer", "GET /__qishui-open-flag HTTP/1.1\r\nHost: 127.0.0.1:3213\r\n\r\n",
       "HTTP/1.1 200"},
  };
  std::vector<Connection> connections;
  for (const auto& one : slow) {
    connections.emplace_back();
    ASSERT_TRUE(connections.back().connected());
    ASSERT_TRUE(connections.back().send(one.sends));
  }
  for (auto& connection : connections) EXPECT_FALSE(connection.closedByServer());
  ASSERT_TRUE(eventually(
      [&] { return std::all_of(connections.begin(), connections.end(), [](auto& c) { return c.closedByServer(); }); },
      30));
  for (std::size_t i = 0; i < connections.size(); ++i) {
    SCOPED_TRACE(slow[i].what);
    EXPECT_EQ(connections[i].received.rfind(slow[i].answerBefore, 0), 0u) << connections[i].received;
  }
  Connection last;
  ASSERT_TRUE(last.connected());
  ASSERT_TRUE(last.readToEnd(30));

  // Only the whole body arriving shows that no limit cut the stream: asking
  // whether it is still open would read it, and on a quick machine read it
  // to its end.
  ASSERT_TRUE(paused.readToEnd(30));
  auto head = paused.received.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(paused.received.size() - head - 4, size);
}

// A small MPEG file behind an ID3 tag of `padding` bytes (a 16 MiB tag has
// taken a tag reader's memory and time).
std::string mp3WithTag(const std::string& title, std::size_t padding) {
  std::string body = "TIT2";
  const std::string text = std::string(1, '\0') + title;
  for (int shift : {24, 16, 8, 0}) body.push_back(static_cast<char>((text.size() >> shift) & 0xff));
  body += std::string(2, '\0') + text + std::string(padding, '\0');
  std::string tag = "ID3";
  tag += std::string{'\x03', '\0', '\0'};
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<char>((body.size() >> shift) & 0x7f));
  std::string frame(417, '\0');
  frame[0] = '\xff', frame[1] = '\xfb', frame[2] = '\x90';
  std::string frames;
  for (int i = 0; i < 8; ++i) frames += frame;
  return tag + body + frames;
}

Json libraryStatus() {
  auto response = backend().Get("/api/library/status", {{"X-Tavro-Token", kToken}});
  if (!response || response->status != 200) return Json();
  return Json::parse(response->body, nullptr, false);
}

// However hostile the folder's files (a 58-byte Ogg, huge tags, files cut
// short), the flag, the list and the media answer all through the scan,
// and the files still come in the list by their names.
TEST(ExampleBackendEndToEnd, HostileFilesLeaveTheFlagTheListAndTheMediaAnswering) {
  Music music;
  writeFile(music.dir + "/short.ogg", std::string("OggS\0\x02", 6) + std::string(52, '\0'));
  for (int i = 0; i < 3; ++i) writeFile(music.dir + "/huge-" + std::to_string(i) + ".mp3", mp3WithTag("Huge", 16 << 20));
  writeFile(music.dir + "/cut.flac", std::string("fLaC\0\0\0\x22", 8) + std::string(10, '\0'));
  writeFile(music.dir + "/cut.m4a", std::string("\0\0\0\x14" "ftypM4A \0\0\0\0M4A \0\x10\0\0moov", 28));
  for (int i = 0; i < 20; ++i) writeFile(music.dir + "/good/" + std::to_string(i) + ".mp3", mp3WithTag("Good", 0));
  BackendAlone alone({kTokenVariable, music.environment()});
  ASSERT_TRUE(alone.up()) << alone.output();

  Json status;
  do {
    ASSERT_EQ(flag(), std::optional<std::string>("false"));
    auto page = backend().Get("/api/tracks?offset=0&limit=10", {{"X-Tavro-Token", kToken}});
    ASSERT_TRUE(page) << "the list did not answer while the scan ran";
    EXPECT_EQ(page->status, 200);
    status = libraryStatus();
    ASSERT_TRUE(status.is_object());
  } while (status["scanning"] == true);
  EXPECT_EQ(status["total"], 26) << status;
  EXPECT_EQ(status["skippedReasons"]["too-large"], 3) << status;

  Json list = trackList();
  ASSERT_EQ(list["tracks"].size(), 26u) << list;
  std::vector<std::string> titles;
  for (const auto& track : list["tracks"]) titles.push_back(track["title"]);
  EXPECT_THAT(titles, ::testing::IsSupersetOf({"short", "huge-0", "cut"}));
  auto media = backend().Get(pathOf(list["tracks"][0]["url"]).c_str(), {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(media);
  EXPECT_EQ(media->status, 206);
  EXPECT_EQ(media->body.size(), 10u);
}

// The index one run wrote lists the folder in the next at once: before a
// scan that has a slow file to read has ended.
TEST(ExampleBackendEndToEnd, TheIndexOfOneRunListsTheFolderInTheNext) {
  Music music;
  const std::string data = testing::makeTemporaryDirectory("tavro-data");
  for (int i = 0; i < 12; ++i) writeFile(music.dir + "/" + std::to_string(i) + ".mp3", mp3WithTag("Song", 0));
  {
    BackendAlone first({kTokenVariable, music.environment(), "TAVRO_DATA_DIR=" + data});
    ASSERT_TRUE(first.up()) << first.output();
    ASSERT_TRUE(eventually([] { return libraryStatus()["scanning"] == false; }, 30));
  }
  ASSERT_TRUE(fs::is_regular_file(data + "/library-index.json"));
  for (int i = 0; i < 3; ++i) writeFile(music.dir + "/new-" + std::to_string(i) + ".mp3", mp3WithTag("New", 16 << 20));
  BackendAlone second({kTokenVariable, music.environment(), "TAVRO_DATA_DIR=" + data});
  ASSERT_TRUE(second.up()) << second.output();
  auto page = backend().Get("/api/tracks?offset=0&limit=100", {{"X-Tavro-Token", kToken}});
  ASSERT_TRUE(page);
  Json listed = Json::parse(page->body, nullptr, false);
  EXPECT_EQ(listed["total"], 12) << listed;
  EXPECT_EQ(listed["tracks"].size(), 12u);
  ASSERT_TRUE(eventually([] { return libraryStatus()["scanning"] == false; }, 30));
  EXPECT_EQ(libraryStatus()["total"], 15);
  fs::remove_all(data);
}

// A flood of connections: those beyond the cap are closed at once, and every
// one within it is still served; once the flood goes, newcomers are served.
TEST(ExampleBackendEndToEnd, ConnectionsBeyondTheCapAreClosedAndTheOthersServed) {
  BackendAlone alone({kTokenVariable});
  ASSERT_TRUE(alone.up()) << alone.output();
  const std::size_t flood = 200;  // well below this process's descriptor limit
  std::vector<Connection> connections;
  for (std::size_t i = 0; i < flood; ++i) {
    connections.emplace_back();
    ASSERT_TRUE(connections.back().connected()) << i;
  }
  // The server takes them in order: the first ones are kept (it waits for
  // their requests), every one after the cap is closed.
  std::size_t kept = 0;
  ASSERT_TRUE(eventually(
      [&] {
        std::vector<bool> closed;
        for (auto& connection : connections) closed.push_back(connection.readable());
        kept = static_cast<std::size_t>(std::find(closed.begin(), closed.end(), true) - closed.begin());
        return kept < flood && std::all_of(closed.begin() + static_cast<std::ptrdiff_t>(kept), closed.end(),
                                           [](bool c) { return c; });
      },
      10))
      << "kept " << kept << " of " << flood;
  EXPECT_GE(kept, 16u);  // room for a page and its media requests
  for (std::size_t i = 0; i < kept; ++i) {
    ASSERT_TRUE(connections[i].send("GET /__qishui-open-flag HTTP/1.1\r\nHost: 127.0.0.1:3213\r\nConnection: close\r\n\r\n"))
        << i;
  }
  ASSERT_TRUE(eventually(
      [&] { return std::all_of(connections.begin(), connections.end(), [](auto& c) { return c.closedByServer(); }); },
      10));
  for (std::size_t i = 0; i < flood; ++i) {
    SCOPED_TRACE(i);
    if (i < kept) EXPECT_EQ(connections[i].received.rfind("HTTP/1.1 200", 0), 0u) << connections[i].received;
    else EXPECT_EQ(connections[i].received, "");
  }
  connections.clear();
  EXPECT_TRUE(eventually([] { return flag().has_value(); }, 10));
}

}  // namespace
}  // namespace tavro
