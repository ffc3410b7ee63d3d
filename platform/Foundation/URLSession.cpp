#include "Foundation/URLSession.h"

#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Foundation/CurlLibrary.h"
#include "Foundation/NeverDestroyed.h"

namespace platform {
namespace {

long timeoutMilliseconds(double seconds) {
  if (!(seconds > 0)) return 0;  // curl's "no limit"; also catches NaN
  const double ms = std::ceil(seconds * 1000.0);
  return ms >= static_cast<double>(LONG_MAX) ? LONG_MAX : static_cast<long>(ms);
}

long urlErrorCode(CURLcode result) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return NSURLErrorTimedOut;
    case CURLE_URL_MALFORMAT:
      return NSURLErrorBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return NSURLErrorUnsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
      return NSURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return NSURLErrorCannotConnectToHost;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return NSURLErrorNetworkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
      return NSURLErrorHTTPTooManyRedirects;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return NSURLErrorSecureConnectionFailed;
    default:
      return NSURLErrorUnknown;
  }
}

NSError cancelledError() { return {NSURLErrorDomain, NSURLErrorCancelled, "cancelled"}; }

// Loopback never goes through a proxy: a proxy cannot reach this machine's own
// servers, and what they answer must not pass through a third party. Hosts the
// environment's no_proxy names stay direct as well, since setting the list
// replaces curl's own reading of that variable. curl matches the list per hop,
// so a redirect to or from loopback is judged by where it goes.
std::string hostsNeverProxied() {
  // curl 7.88 matches a mapped IPv4 address only written out in full.
  std::string hosts = "localhost,127.0.0.0/8,::1,::ffff:127.0.0.1";
  const char* fromEnvironment = std::getenv("no_proxy");
  if (!fromEnvironment || !*fromEnvironment) fromEnvironment = std::getenv("NO_PROXY");
  if (!fromEnvironment || !*fromEnvironment) return hosts;
  const std::string_view listed(fromEnvironment);
  // curl honours "*" (every host direct) only as the whole list.
  if (listed == "*") return "*";
  return hosts + "," + std::string(listed);
}

struct Request {
  std::string url;
  URLSessionDataTaskCompletion completion;
  std::size_t maximumBodyBytes;
};

// One in-flight transfer; owned by the worker, its address handed to curl.
struct Transfer {
  explicit Transfer(const CurlLibrary& library) : curl(library) {}

  const CurlLibrary& curl;
  Request request;
  CURL* easy = nullptr;
  std::string body;
  bool cutAtMaximum = false;
  char errorText[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy) curl.easy_cleanup(easy);
  }

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    const std::size_t cap = t.request.maximumBodyBytes;
    if (cap != 0 && n > cap - t.body.size()) {
      t.body.append(data, cap - t.body.size());
      t.cutAtMaximum = true;
      return CURL_WRITEFUNC_ERROR;  // stop reading: the rest is never buffered
    }
    t.body.append(data, n);
    return n;
  }
};

void complete(Request& request, std::optional<std::string> body, long status,
              std::optional<NSError> error) {
  if (request.completion) request.completion(std::move(body), status, std::move(error));
  // Release what the completion captured here, not whenever the map is swept.
  request.completion = nullptr;
}

}  // namespace

namespace detail {

class URLSessionCore {
 public:
  explicit URLSessionCore(double timeoutSeconds) : timeoutMs_(timeoutMilliseconds(timeoutSeconds)) {}

  // After shutdown(): the worker, which set these, has been joined.
  ~URLSessionCore() {
    if (multi_) curl_->multi_cleanup(multi_);
  }

  // Called from any thread. Dropped once the session is shutting down: there
  // is no session thread left to run its completion on.
  void enqueue(Request request) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    pending_.push_back(std::move(request));
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    wakeWorker();
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wakeWorker();
    }
    // No one starts the worker once stopping_ is set, so worker_ is stable.
    if (worker_.joinable()) worker_.join();
  }

 private:
  // Under mutex_, so that it cannot race the multi handle's cleanup. Until
  // the worker has a multi handle it waits on the condition instead.
  void wakeWorker() {
    if (multi_) curl_->multi_wakeup(multi_);
    else arrived_.notify_all();
  }

  void run() {
    // The library is opened here, on the first transfer's way, not at start.
    auto opened = CurlLibrary::shared();
    const CurlLibrary* curl = opened ? *opened : nullptr;
    CURLM* multi = curl ? curl->multi_init() : nullptr;
    std::string unavailable = curl ? "curl_multi_init failed" : opened.error();
    {
      std::lock_guard lock(mutex_);
      curl_ = curl;
      multi_ = multi;
    }
    if (!multi) {
      failEverything(unavailable);
      return;
    }
    for (;;) {
      std::vector<Request> incoming;
      bool stopping;
      {
        std::lock_guard lock(mutex_);
        incoming.swap(pending_);
        stopping = stopping_;
      }
      if (stopping) {
        cancelAll(incoming);
        return;
      }
      for (auto& request : incoming) start(std::move(request));

      int running = 0;
      curl_->multi_perform(multi_, &running);
      while (CURLMsg* message = curl_->multi_info_read(multi_, &running)) {
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      }
      // curl shortens the wait to its own next deadline; new work and
      // shutdown interrupt it through curl_multi_wakeup.
      curl_->multi_poll(multi_, nullptr, 0, 60'000, nullptr);
    }
  }

  // Without libcurl every request fails, each on this thread as ever, until
  // the session shuts down.
  void failEverything(const std::string& why) {
    std::unique_lock lock(mutex_);
    for (;;) {
      arrived_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      std::vector<Request> batch;
      batch.swap(pending_);
      const bool stopping = stopping_;
      lock.unlock();
      for (auto& request : batch)
        complete(request, std::nullopt, 0,
                 stopping ? cancelledError()
                          : NSError{NSURLErrorDomain, NSURLErrorUnknown, "libcurl is unavailable: " + why});
      if (stopping) return;
      lock.lock();
    }
  }

  void start(Request request) {
    const CurlLibrary& curl = *curl_;
    auto transfer = std::make_unique<Transfer>(curl);
    transfer->request = std::move(request);
    CURL* easy = curl.easy_init();
    if (!easy) {
      complete(transfer->request, std::nullopt, 0,
               NSError{NSURLErrorDomain, NSURLErrorUnknown, "curl_easy_init failed"});
      return;
    }
    transfer->easy = easy;
    curl.easy_setopt(easy, CURLOPT_URL, transfer->request.url.c_str());
    curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
    curl.easy_setopt(easy, CURLOPT_NOPROXY, hostsNeverProxied().c_str());  // curl copies it
    curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs_);
    // Signals would hit arbitrary threads of the host.
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl.easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);

    const CURLMcode added = curl.multi_add_handle(multi_, easy);
    if (added != CURLM_OK) {
      complete(transfer->request, std::nullopt, 0,
               NSError{NSURLErrorDomain, NSURLErrorUnknown, curl.multi_strerror(added)});
      return;
    }
    transfers_.emplace(easy, std::move(transfer));
  }

  void finish(CURL* easy, CURLcode result) {
    auto node = transfers_.extract(easy);
    if (node.empty()) return;
    Transfer& t = *node.mapped();
    curl_->multi_remove_handle(multi_, easy);

    long status = 0;
    curl_->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && t.cutAtMaximum)) {
      complete(t.request, std::move(t.body), status, std::nullopt);
      return;
    }
    std::string text = t.errorText[0] != '\0' ? t.errorText : curl_->easy_strerror(result);
    complete(t.request, std::nullopt, status,
             NSError{NSURLErrorDomain, urlErrorCode(result), std::move(text)});
  }

  void cancelAll(std::vector<Request>& neverStarted) {
    for (auto& [easy, transfer] : transfers_) {
      curl_->multi_remove_handle(multi_, easy);
      complete(transfer->request, std::nullopt, 0, cancelledError());
    }
    transfers_.clear();
    for (auto& request : neverStarted) complete(request, std::nullopt, 0, cancelledError());
  }

  const long timeoutMs_;

  std::mutex mutex_;
  std::condition_variable arrived_;  // a request or shutdown, while multi_ is null
  std::vector<Request> pending_;     // guarded by mutex_
  bool stopping_ = false;            // guarded by mutex_
  std::thread worker_;               // started under mutex_
  // Set once by the worker, under mutex_; null until then, and for good when
  // libcurl is unavailable.
  const CurlLibrary* curl_ = nullptr;
  CURLM* multi_ = nullptr;

  // Touched by the worker thread only.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers_;
};

}  // namespace detail

URLSessionDataTask::URLSessionDataTask(std::weak_ptr<detail::URLSessionCore> session,
                                       std::string url, URLSessionDataTaskCompletion completion,
                                       std::size_t maximumBodyBytes)
    : session_(std::move(session)),
      url_(std::move(url)),
      completion_(std::move(completion)),
      maximumBodyBytes_(maximumBodyBytes) {}

void URLSessionDataTask::resume() {
  if (resumed_.exchange(true)) return;
  if (auto core = session_.lock()) {
    core->enqueue({std::move(url_), std::move(completion_), maximumBodyBytes_});
  }
}

URLSession& URLSession::sharedSession() {
  static NeverDestroyed<URLSession> shared;
  return shared.get();
}

URLSession::URLSession(double timeoutIntervalForRequest)
    : timeoutIntervalForRequest_(timeoutIntervalForRequest),
      core_(std::make_shared<detail::URLSessionCore>(timeoutIntervalForRequest)) {}

URLSession::~URLSession() { core_->shutdown(); }

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithURL(
    const std::string& url, URLSessionDataTaskCompletion completion,
    std::size_t maximumBodyBytes) {
  return std::shared_ptr<URLSessionDataTask>(
      new URLSessionDataTask(core_, url, std::move(completion), maximumBodyBytes));
}

}  // namespace platform
