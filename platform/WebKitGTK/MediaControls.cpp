#include "WebKitGTK/MediaControls.h"

#include "DesktopServices/GLibPointers.h"
#include "DesktopServices/MediaPlayer2.h"
#include "Foundation/MainThread.h"
#include "WebKitGTK/AppIdentity.h"
#include "WebKitGTK/GtkWebEngine.h"
#include "WebKitGTK/MediaSessionCatcher.h"
#include "WebKitGTK/SingleInstance.h"

namespace platform {

// The desktop file's MimeType list (comma-separated), taken at build time.
constexpr char kOpenedMimeTypes[] = TAVRO_OPENED_MIME_TYPES;

void startMediaControls(GtkWebEngine& engine, std::function<void()> raise, std::function<void()> quit) {
  TAVRO_ASSERT_MAIN_THREAD();
  // Without a session bus there is nobody to show them to, and asking for
  // one would start a bus of its own.
  if (!sessionBusConfigured()) return;
  MediaPlayerIdentity identity{applicationId(), applicationName(), {}};
  GLibPtr<gchar*> types(g_strsplit(kOpenedMimeTypes, ",", -1));
  for (char** type = types.get(); *type; ++type)
    if (**type) identity.mimeTypes.emplace_back(*type);
  auto* engineRef = &engine;
  MediaPlayerHooks hooks;
  hooks.raise = std::move(raise);
  hooks.quit = std::move(quit);
  hooks.command = [engineRef](const std::string& action, const Value::Dictionary& details) {
    engineRef->runInAppDocument(mediaCommandScript(action, details));
  };
  hooks.open = [engineRef](const std::vector<std::string>& paths) { engineRef->openInAppDocument(paths); };
  // Kept for the process: the bus takes the name away when it ends.
  static MediaPlayer2* player = new MediaPlayer2(std::move(identity), std::move(hooks));
  engine.setMediaSessionListener([](const Value& body) {
    if (auto state = pageMediaStateFrom(body)) {
      player->update(*state);
      return;
    }
    if (!body.isDictionary()) return;
    const auto& d = body.dictionary();
    const Value* kind = lookup(d, "kind");
    const Value* serial = lookup(d, "serial");
    const Value* type = lookup(d, "type");
    const Value* data = lookup(d, "data");
    if (!kind || *kind != Value("artwork") || !serial || !serial->isInteger() || !type || !type->isString() || !data ||
        !data->isString())
      return;
    // Base64 is a third larger than the bytes it carries.
    if (data->string().size() > std::size_t(kMostArtworkBytes) / 3 * 4 + 4) return;
    player->artwork(serial->integer(), type->string(), data->string());
  });
}

}  // namespace platform
