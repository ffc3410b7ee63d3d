#pragma once

// A small URL loading session in the shape of Foundation's, over libcurl.
// One worker thread per session drives every transfer of that session; all
// completions run there, so callers hop back to their own queue themselves.
// That thread opens libcurl when the first transfer arrives (see
// CurlLibrary.h); without it, every task completes with NSURLErrorUnknown.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/NSError.h"

namespace platform {

// Errors of a data task come in this domain with one of these codes, so app
// code can tell a time-out from an unreachable host without knowing curl.
inline constexpr char NSURLErrorDomain[] = "NSURLErrorDomain";
inline constexpr long NSURLErrorUnknown = -1;
inline constexpr long NSURLErrorCancelled = -999;
inline constexpr long NSURLErrorBadURL = -1000;
inline constexpr long NSURLErrorTimedOut = -1001;
inline constexpr long NSURLErrorUnsupportedURL = -1002;
inline constexpr long NSURLErrorCannotFindHost = -1003;
inline constexpr long NSURLErrorCannotConnectToHost = -1004;
inline constexpr long NSURLErrorNetworkConnectionLost = -1005;
inline constexpr long NSURLErrorHTTPTooManyRedirects = -1007;
inline constexpr long NSURLErrorSecureConnectionFailed = -1200;

namespace detail {
class URLSessionCore;
}

// body: present whenever the transfer succeeded (an empty response gives an
// empty string), absent on error. status: the last HTTP status received, 0
// when none. error: absent on success; an HTTP error status is not an error.
using URLSessionDataTaskCompletion = std::function<void(
    std::optional<std::string> body, long status, std::optional<NSError> error)>;

class URLSessionDataTask {
 public:
  URLSessionDataTask(const URLSessionDataTask&) = delete;
  URLSessionDataTask& operator=(const URLSessionDataTask&) = delete;

  // Starts the transfer. Only the first call counts. A task resumed after its
  // session has been destroyed never completes.
  void resume();

 private:
  friend class URLSession;
  URLSessionDataTask(std::weak_ptr<detail::URLSessionCore> session, std::string url,
                     URLSessionDataTaskCompletion completion, std::size_t maximumBodyBytes);

  // Weak so a task kept past its session cannot reach a destroyed one.
  std::weak_ptr<detail::URLSessionCore> session_;
  std::string url_;
  URLSessionDataTaskCompletion completion_;
  std::size_t maximumBodyBytes_;
  std::atomic<bool> resumed_{false};
};

class URLSession {
 public:
  // Lives for the whole process, so its completions may still arrive while
  // the process exits; it is never destroyed.
  static URLSession& sharedSession();

  // timeoutIntervalForRequest: seconds a request may take in all, connecting
  // included; zero or less means no limit.
  explicit URLSession(double timeoutIntervalForRequest = 60.0);
  // Cancels what is still outstanding (each such completion runs, on the
  // session thread, with NSURLErrorCancelled) and joins the session thread,
  // so it must not run inside one of this session's own completions.
  ~URLSession();

  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  double timeoutIntervalForRequest() const { return timeoutIntervalForRequest_; }

  // A plain GET of an http or https URL, redirects followed, no request
  // headers beyond curl's own. The environment's proxy settings apply, except
  // that loopback hosts (localhost, 127.0.0.0/8, ::1, ::ffff:127.0.0.1) are
  // always reached directly. maximumBodyBytes > 0 cuts the body at that
  // many bytes: the transfer stops there and the prefix is delivered as a
  // successful body, so an oversized response cannot grow memory unbounded.
  std::shared_ptr<URLSessionDataTask> dataTaskWithURL(
      const std::string& url, URLSessionDataTaskCompletion completion,
      std::size_t maximumBodyBytes = 0);

 private:
  double timeoutIntervalForRequest_;
  std::shared_ptr<detail::URLSessionCore> core_;
};

}  // namespace platform
