#pragma once
// The desktop's media controls for the app: one MPRIS player on the session
// bus, org.mpris.MediaPlayer2.<app id>, there from the start of the GUI (so
// media keys work before the page says anything) until the process ends. It
// shows what the app's page last told it and hands commands back to it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DesktopServices/MediaSessionState.h"
#include "Foundation/Value.h"

namespace platform {

struct MediaPlayerIdentity {
  std::string id;    // the application id: bus name, desktop entry, cache folder
  std::string name;  // what the controls call it
  std::vector<std::string> mimeTypes;  // what it opens
};

struct MediaPlayerHooks {
  std::function<void()> raise;
  std::function<void()> quit;
  // One of the page's media session actions, with its details (seekTime),
  // or setVolume/setShuffle/setRepeat with `value`.
  std::function<void(const std::string& action, const Value::Dictionary& details)> command;
  // Files the controls ask to open (file:// URIs made paths).
  std::function<void(const std::vector<std::string>& paths)> open;
};

class MediaPlayer2 {
 public:
  // Owns the name on the session bus (asynchronously, on the main loop).
  MediaPlayer2(MediaPlayerIdentity identity, MediaPlayerHooks hooks);
  ~MediaPlayer2();
  MediaPlayer2(const MediaPlayer2&) = delete;
  MediaPlayer2& operator=(const MediaPlayer2&) = delete;

  // What the page now says; emits what changed, and Seeked when the position
  // jumped.
  void update(const PageMediaState& state);
  // A picture the page sent for its artwork choice `serial` (base64 of an
  // image of `type`); kept in the cache, named by the bus from then on.
  void artwork(std::int64_t serial, const std::string& type, const std::string& base64);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where pictures are kept: $XDG_CACHE_HOME/<id>/artwork.
std::string artworkCacheFolder(const std::string& id);
// The file name for a picture's bytes of `type` (by its content), or nothing
// for bytes that are not an image of a kind the cache keeps.
std::optional<std::string> artworkFileName(const std::string& bytes, const std::string& type);

}  // namespace platform
