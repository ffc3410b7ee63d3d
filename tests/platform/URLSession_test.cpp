#include "Foundation/URLSession.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Foundation/CurlLibrary.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Bounds every wait so a broken session fails the test instead of hanging it.
constexpr auto kGenerousWait = 30s;

struct Outcome {
  std::optional<std::string> body;
  long status = -1;
  std::optional<NSError> error;
  std::thread::id thread;
};

std::future<Outcome> fetch(URLSession& session, const std::string& url,
                           std::size_t maximumBodyBytes = 0) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  session
      .dataTaskWithURL(
          url,
          [promise](std::optional<std::string> body, long status, std::optional<NSError> error) {
            promise->set_value(
                {std::move(body), status, std::move(error), std::this_thread::get_id()});
          },
          maximumBodyBytes)
      ->resume();
  return future;
}

Outcome await(std::future<Outcome>& future) {
  if (future.wait_for(kGenerousWait) != std::future_status::ready) {
    ADD_FAILURE() << "completion never ran";
    return {};
  }
  return future.get();
}

std::string describe(const std::optional<NSError>& error) {
  return error ? error->localizedDescription : "no error";
}

// A port on which nothing listens: bound to learn a free number, then released.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);
  return ntohs(address.sin_port);
}

bool curlIsMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/libcurl") != std::string::npos) return true;
  return false;
}

std::string bigBody() {
  std::string body(1 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  return body;
}

class URLSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/text");
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "text/plain");
    });
    server_.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(big_, "application/octet-stream");
    });
    // Answers only once /hang has reached the server.
    server_.Get("/gate", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      const bool met = changed_.wait_for(lock, kGenerousWait, [this] { return hangArrived_; });
      res.status = met ? 200 : 500;
      res.set_content(met ? "gate" : "no concurrent request", "text/plain");
    });
    // Never answers before the test is over.
    server_.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      hangArrived_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, 2 * kGenerousWait, [this] { return released_; });
      res.set_content("late", "text/plain");
    });

    // One request per connection: the shared session keeps idle connections
    // open, which would otherwise hold stop() up for the keep-alive period.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the listen loop runs, so wait for it.
    while (!server_.is_running()) std::this_thread::yield();
    // The server library is built without the thread sanitizer, which then
    // cannot see its once-only parse tables being published between worker
    // threads. One request before the concurrent ones builds them up front.
    httplib::Client warmUp("127.0.0.1", port_);
    ASSERT_TRUE(warmUp.Get("/text"));
  }

  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    if (listener_.joinable()) {
      server_.stop();
      listener_.join();
    }
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  bool waitUntilHangArrived() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGenerousWait, [this] { return hangArrived_; });
  }

  const std::string big_ = bigBody();

 private:
  httplib::Server server_;
  std::thread listener_;
  int port_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool hangArrived_ = false;
  bool released_ = false;
};

TEST_F(URLSessionTest, DeliversBodyWithItsStatusOnTheSessionThread) {
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/text", 200, "hello"},
      {"/missing", 404, "not here"},  // an error status still carries its body
      {"/moved", 200, "hello"},       // redirects are followed
      {"/empty", 200, ""},            // present, not absent
  };
  std::vector<std::future<Outcome>> futures;
  for (const auto& c : cases) futures.push_back(fetch(URLSession::sharedSession(), url(c.path)));

  std::set<std::thread::id> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    const Outcome outcome = await(futures[i]);
    EXPECT_EQ(outcome.body, std::optional<std::string>(cases[i].body));
    EXPECT_EQ(outcome.status, cases[i].status);
    EXPECT_FALSE(outcome.error.has_value()) << describe(outcome.error);
    threads.insert(outcome.thread);
  }
  // One thread of the session's own serves every request.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Its libraries cost a start that makes no request nothing.
TEST_F(URLSessionTest, LibcurlIsOpenedByTheFirstTransferNotBefore) {
  URLSession session;
  EXPECT_FALSE(curlIsMapped());
  auto done = fetch(session, url("/text"));
  const Outcome outcome = await(done);
  EXPECT_EQ(outcome.body, std::optional<std::string>("hello")) << describe(outcome.error);
  EXPECT_TRUE(curlIsMapped());
}

TEST(URLSessionWithoutLibcurl, EveryTaskFailsOnTheSessionThreadAndNoneHangs) {
  CurlLibrary::openInsteadForTesting("libtavro-no-such-curl.so.4");
  std::future<Outcome> first, second;
  {
    URLSession session;
    first = fetch(session, "http://127.0.0.1:9/");
    second = fetch(session, "http://127.0.0.1:9/");
    for (auto* future : {&first, &second}) {
      ASSERT_EQ(future->wait_for(kGenerousWait), std::future_status::ready);
      const Outcome outcome = future->get();
      EXPECT_FALSE(outcome.body.has_value());
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(outcome.error->code, NSURLErrorUnknown);
      EXPECT_NE(outcome.error->localizedDescription.find("libcurl is unavailable"), std::string::npos)
          << outcome.error->localizedDescription;
      EXPECT_NE(outcome.thread, std::this_thread::get_id());
    }
  }  // and the session shuts down without a transfer engine
  auto curl = CurlLibrary::shared();
  ASSERT_FALSE(curl);
  EXPECT_NE(curl.error().find("libtavro-no-such-curl.so.4"), std::string::npos) << curl.error();
}

TEST_F(URLSessionTest, FailedTransferGivesAnErrorAndNoBody) {
  struct Case {
    std::string url;
    long code;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", NSURLErrorCannotConnectToHost},
      {"ftp://127.0.0.1/", NSURLErrorUnsupportedURL},  // only http and https
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto future = fetch(URLSession::sharedSession(), c.url);
    const Outcome outcome = await(future);
    EXPECT_FALSE(outcome.body.has_value());
    EXPECT_EQ(outcome.status, 0);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->domain, NSURLErrorDomain);
    EXPECT_EQ(outcome.error->code, c.code) << outcome.error->localizedDescription;
    EXPECT_FALSE(outcome.error->localizedDescription.empty());
  }
}

TEST_F(URLSessionTest, TimedOutRequestDoesNotHoldUpAnother) {
  URLSession session(0.3);
  // /gate answers only after /hang, resumed later, has reached the server:
  // it completes only if the session runs both at once.
  auto gated = fetch(session, url("/gate"));
  auto hanging = fetch(session, url("/hang"));

  const Outcome gate = await(gated);
  EXPECT_EQ(gate.body, std::optional<std::string>("gate"));
  EXPECT_EQ(gate.status, 200);
  EXPECT_FALSE(gate.error.has_value()) << describe(gate.error);

  const Outcome hang = await(hanging);
  EXPECT_FALSE(hang.body.has_value());
  EXPECT_EQ(hang.status, 0);
  ASSERT_TRUE(hang.error.has_value());
  EXPECT_EQ(hang.error->code, NSURLErrorTimedOut) << hang.error->localizedDescription;
  EXPECT_FALSE(hang.error->localizedDescription.empty());
}

TEST_F(URLSessionTest, BodyIsCutAtTheMaximum) {
  struct Case {
    std::string path;
    std::size_t maximumBodyBytes;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/big", 4096, big_.substr(0, 4096)},
      {"/big", 0, big_},        // 0 is unlimited
      {"/text", 5, "hello"},    // exactly at the maximum is not cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " max " + std::to_string(c.maximumBodyBytes));
    auto future = fetch(URLSession::sharedSession(), url(c.path), c.maximumBodyBytes);
    const Outcome outcome = await(future);
    ASSERT_TRUE(outcome.body.has_value()) << describe(outcome.error);
    EXPECT_EQ(outcome.body->size(), c.body.size());
    EXPECT_TRUE(*outcome.body == c.body);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_FALSE(outcome.error.has_value()) << describe(outcome.error);
  }
}

TEST_F(URLSessionTest, DestroyingASessionCancelsWhatIsOutstanding) {
  std::future<Outcome> hanging;
  {
    URLSession session;
    hanging = fetch(session, url("/hang"));
    ASSERT_TRUE(waitUntilHangArrived());
  }
  // The destructor ran the completion before it returned.
  ASSERT_EQ(hanging.wait_for(0s), std::future_status::ready);
  const Outcome outcome = hanging.get();
  EXPECT_FALSE(outcome.body.has_value());
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->code, NSURLErrorCancelled);
}

// Stands in for a proxy: answers every request itself and keeps the request
// targets it was sent (a proxied GET names the whole URL).
class RecordingProxy {
 public:
  RecordingProxy() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        targets_.push_back(req.target);
      }
      res.set_content("via proxy", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~RecordingProxy() {
    server_.stop();
    listener_.join();
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  httplib::Server server_;
  std::thread listener_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

// Every proxy variable there is, whichever spelling curl reads.
void pointEveryProxyVariableAt(const std::string& proxy) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    setenv(name, proxy.c_str(), 1);
}

TEST_F(URLSessionTest, LoopbackIsNeverProxiedOtherHostsStillAre) {
  RecordingProxy proxy;
  const std::string closed = std::to_string(closedPort());
  const std::string port = url("").substr(std::string("http://127.0.0.1:").size());
  struct Case {
    std::string url;
    std::string noProxy;  // the environment's own list
    bool viaProxy;
    std::optional<std::string> body;  // nothing: whatever a direct attempt gives
  };
  const std::vector<Case> cases = {
      {url("/text"), "", false, "hello"},
      {"http://localhost:" + port + "/text", "", false, "hello"},
      {"http://127.0.0.2:" + closed + "/", "", false, std::nullopt},
      {"http://[::1]:" + closed + "/", "", false, std::nullopt},
      {"http://[::ffff:127.0.0.1]:" + closed + "/", "", false, std::nullopt},
      {url("/text"), "example.org", false, "hello"},  // the environment's list adds to loopback
      {"http://tavro-elsewhere.invalid/x", "", true, "via proxy"},
      {"http://tavro-elsewhere.invalid/x", "example.org", true, "via proxy"},
      {"http://127.0.0.1.tavro-elsewhere.invalid/x", "", true, "via proxy"},  // a name, not an address
      {"http://tavro-elsewhere.invalid/x", "tavro-elsewhere.invalid", false, std::nullopt},
      {"http://tavro-elsewhere.invalid/x", "*", false, std::nullopt},
  };
  pointEveryProxyVariableAt(proxy.address());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " no_proxy=" + c.noProxy);
    setenv("no_proxy", c.noProxy.c_str(), 1);
    const std::size_t before = proxy.targets().size();
    // A session of its own, whose thread starts after the environment is set.
    URLSession session;
    auto future = fetch(session, c.url);
    const Outcome outcome = await(future);
    const auto targets = proxy.targets();
    if (c.viaProxy) {
      ASSERT_EQ(targets.size(), before + 1);
      EXPECT_EQ(targets.back(), c.url);
    } else {
      EXPECT_EQ(targets.size(), before) << "went to the proxy: " << targets.back();
    }
    if (c.body) {
      EXPECT_EQ(outcome.body, c.body) << describe(outcome.error);
    } else {
      EXPECT_FALSE(outcome.body.has_value());
    }
  }
}

}  // namespace
}  // namespace platform
