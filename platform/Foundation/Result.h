#pragma once
// How the stand-in's own functions say that they failed: a Result holds the
// value, or the text saying why there is none, worded for where it is shown
// (an `error: ` line of the console, a log line, standard error). One shape
// for every such function, instead of an optional that means the value in
// one function and the error in the next, or an error string beside the
// return value. A text rather than an NSError: every caller shows the reason
// and none branches on a domain or a code.
//
//   Result<HostOptions> parseHostOptions(...);   // the options, or why not
//   Result<void> pageNavigation(...);            // done, or why not
//   return Failure{"no main web view"};
//
// Where the host calls the platform's own API, failures stay NSErrors, as
// the platform hands them over (the audio session, URL sessions, web-view
// completions): the host is written against that API. Exceptions remain
// where they are the mechanism: the console's ConsoleError, thrown by a
// command's handler and caught where the console runs the line, and the
// JSON library's, caught where the defaults file is decoded.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

// Why a call failed.
struct Failure {
  std::string description;
};

template <class T>
class [[nodiscard]] Result {
 public:
  template <class U = T>
    requires(std::is_convertible_v<U &&, T> && !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.description)) {}

  explicit operator bool() const { return state_.index() == 0; }

  // Only when there is one.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only after a failure.
  const std::string& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, std::string> state_;
};

// Done, or why not.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.description)), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  // Only after a failure.
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace platform
