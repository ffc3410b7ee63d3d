/*
 * Keeps the category, mode and active flag from the last calls that succeeded, and refuses a
 * change when the device side says it must fail. Both setters record the call, ask refusal(), and
 * store the new state if it returns nothing. One mutex guards every field, since callers may come
 * from different threads.
 */
#include "AVFoundation/AVAudioSession.h"

#include "Foundation/NeverDestroyed.h"

namespace platform {

AVAudioSession& AVAudioSession::sharedInstance() {
  static NeverDestroyed<AVAudioSession> session;
  return session.get();
}

// A failure the device was told to simulate comes first: the console can make
// a session fail that has a real output.
std::optional<NSError> AVAudioSession::refusal() const {
  if (failure_) return NSError{"NSOSStatusErrorDomain", 561017449, *failure_};
  // Runs with mutex_ already held by the setter, as it does in outputUsable(), so the check must
  // not call back into the session: std::mutex is not recursive.
  if (outputCheck_)
    if (auto output = outputCheck_(); !output) return NSError{"NSOSStatusErrorDomain", 561015905, output.error()};
  return std::nullopt;
}

std::optional<NSError> AVAudioSession::setCategory(const std::string& category, const std::string& mode,
                                                   std::uint64_t options) {
  std::lock_guard lock(mutex_);
  // Recorded before the refusal is known, so calls() lists failed attempts too. On an error,
  // category and mode both keep their old values.
  calls_.push_back("setCategory " + category + " " + mode + " " + std::to_string(options));
  if (auto error = refusal()) return error;
  category_ = category;
  mode_ = mode;
  return std::nullopt;
}

std::optional<NSError> AVAudioSession::setActive(bool active, std::uint64_t options) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::string("setActive ") + (active ? "1" : "0") + " " + std::to_string(options));
  if (auto error = refusal()) return error;
  active_ = active;
  return std::nullopt;
}

Result<void> AVAudioSession::outputUsable() const {
  std::lock_guard lock(mutex_);
  if (outputCheck_) return outputCheck_();
  return {};
}

std::string AVAudioSession::category() const {
  std::lock_guard lock(mutex_);
  return category_;
}
std::string AVAudioSession::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}
bool AVAudioSession::isActive() const {
  std::lock_guard lock(mutex_);
  return active_;
}
std::vector<std::string> AVAudioSession::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
void AVAudioSession::setFailure(std::optional<std::string> description) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(description);
}
void AVAudioSession::setOutputCheck(OutputCheck check) {
  std::lock_guard lock(mutex_);
  outputCheck_ = std::move(check);
}

}  // namespace platform
