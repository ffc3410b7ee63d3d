#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/NSError.h"
#include "Foundation/Result.h"

namespace platform {

inline const std::string AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline const std::string AVAudioSessionModeDefault = "AVAudioSessionModeDefault";
inline const std::string AVAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline const std::string AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
inline const std::string AVAudioSessionMediaServicesWereResetNotification = "AVAudioSessionMediaServicesWereResetNotification";
inline const std::string AVAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
inline const std::string AVAudioSessionRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";

enum AVAudioSessionInterruptionType : std::uint64_t {
  AVAudioSessionInterruptionTypeEnded = 0,
  AVAudioSessionInterruptionTypeBegan = 1,
};
enum AVAudioSessionRouteChangeReason : std::uint64_t {
  AVAudioSessionRouteChangeReasonUnknown = 0,
  AVAudioSessionRouteChangeReasonNewDeviceAvailable = 1,
  AVAudioSessionRouteChangeReasonOldDeviceUnavailable = 2,
};

// The shared audio session. Safe from any thread: its notifications arrive on
// threads of the platform's choosing.
class AVAudioSession {
 public:
  static AVAudioSession& sharedInstance();
  // An error when the device makes audio-session calls fail.
  std::optional<NSError> setCategory(const std::string& category, const std::string& mode, std::uint64_t options);
  std::optional<NSError> setActive(bool active, std::uint64_t options);

  std::string category() const;
  std::string mode() const;
  bool isActive() const;
  // Every call in order ("setCategory AVAudioSessionCategoryPlayback AVAudioSessionModeDefault 0", "setActive 1 0").
  std::vector<std::string> calls() const;

  // Device side.
  void setFailure(std::optional<std::string> description);
  // The output the session plays to, on a platform that has a real one:
  // whether it can be used now, and why not. Called from any thread; set
  // once, before the application launches.
  using OutputCheck = std::function<Result<void>()>;
  void setOutputCheck(OutputCheck check);
  // The check's answer now: success where there is no check.
  Result<void> outputUsable() const;

 private:
  mutable std::mutex mutex_;
  std::string category_ = "AVAudioSessionCategorySoloAmbient";
  std::string mode_ = AVAudioSessionModeDefault;
  bool active_ = false;
  std::optional<std::string> failure_;
  OutputCheck outputCheck_;
  std::vector<std::string> calls_;

  std::optional<NSError> refusal() const;
};

}  // namespace platform
