#include "AVFoundation/AVAudioSession.h"

namespace platform {

AVAudioSession& AVAudioSession::sharedInstance() {
  static auto* session = new AVAudioSession;
  return *session;
}

std::optional<NSError> AVAudioSession::setCategory(const std::string& category, const std::string& mode,
                                                   std::uint64_t options) {
  std::lock_guard lock(mutex_);
  calls_.push_back("setCategory " + category + " " + mode + " " + std::to_string(options));
  if (failure_) return NSError{"NSOSStatusErrorDomain", 561017449, *failure_};
  category_ = category;
  mode_ = mode;
  return std::nullopt;
}

std::optional<NSError> AVAudioSession::setActive(bool active, std::uint64_t options) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::string("setActive ") + (active ? "1" : "0") + " " + std::to_string(options));
  if (failure_) return NSError{"NSOSStatusErrorDomain", 561017449, *failure_};
  active_ = active;
  return std::nullopt;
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

}  // namespace platform
