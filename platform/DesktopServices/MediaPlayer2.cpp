/*
 * Puts a media player on the session bus and keeps it in step with the page's last report. Reads
 * from the bus are answered from that stored state and a monotonic clock, while methods and
 * property writes only become hook calls; what the bus shows changes once the page reports back
 * through update() or sends a picture through artwork(). Both of these take a snapshot of the
 * announced properties, change the state, then emit the difference, and that order must be kept.
 * The object is used on the main thread, and its callbacks hold a bare pointer to Impl, so they
 * must be withdrawn before Impl goes.
 */
#include "DesktopServices/MediaPlayer2.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

#include "DesktopServices/GLibPointers.h"
#include "Foundation/MainThread.h"

namespace platform {
namespace {

// These names must agree with the introspection XML below, which decides what gets registered.
// kRootInterface is also the prefix of the bus name.
constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
// A move of the page's position this far from where its clock would be is a
// seek, not the clock's drift between two reports.
constexpr double kSeekedThreshold = 1.0;
// Pictures kept in the cache at most; the oldest go first.
constexpr std::size_t kMostCachedPictures = 200;

// GDBus checks calls and property writes against this description before it runs the handlers, so
// call() and set() can unpack their values without testing types. A new player property needs an
// entry here and a branch in playerProperty(), plus its name in kAnnounced if changes to it are to
// be signalled.
const char kIntrospection[] = R"XML(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Shuffle" type="b" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)XML";

// The names the player interface shows, Position aside: it changes all the
// time and is never announced.
const char* const kAnnounced[] = {"PlaybackStatus", "LoopStatus", "Rate",       "Shuffle",     "Metadata",
                                  "Volume",         "MinimumRate", "MaximumRate", "CanGoNext",  "CanGoPrevious",
                                  "CanPlay",        "CanPause",   "CanSeek",     "CanControl"};

// An object path element of the id: '.' becomes '/', anything a path may
// not hold '_'.
std::string trackRootFor(const std::string& id) {
  // For example, "org.example.My-App" gives "/org/example/My_App/track"; trackObjectPath() then
  // appends one element for the track.
  std::string root = "/";
  for (char c : id) root += c == '.' ? '/' : (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return root + "/track";
}

// The bus counts in microseconds and the page in seconds: 1500000 becomes 1.5.
double seconds(gint64 microseconds) { return double(microseconds) / 1e6; }

// Returns a floating reference, which the caller must sink or hand to something that does.
GVariant* metadataVariant(const TrackMetadata& m) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(m.trackId.c_str()));
  // With no track, the id stands alone in the dictionary. Otherwise length and picture are still
  // left out when unknown, rather than sent as zero or an empty string.
  if (m.trackId != kNoTrackPath) {
    g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(m.title.c_str()));
    std::vector<const char*> artists;
    for (const auto& a : m.artists) artists.push_back(a.c_str());
    // The -1 passed below makes GLib count up to this null entry. The array holds borrowed
    // pointers, which is enough because the variant copies the strings.
    artists.push_back(nullptr);
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists.data(), -1));
    g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(m.album.c_str()));
    if (m.length) g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(*m.length));
    if (!m.artUrl.empty()) g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(m.artUrl.c_str()));
  }
  return g_variant_builder_end(&builder);
}

GVariant* strings(const std::vector<std::string>& list) {
  std::vector<const char*> items;
  for (const auto& s : list) items.push_back(s.c_str());
  items.push_back(nullptr);
  return g_variant_new_strv(items.data(), -1);
}

// Deletes the files with the oldest write times until `most` are left. With 201 files and a limit
// of 200, only index 0 satisfies i + 200 < 201, so one file goes.
void keepNewest(const std::filesystem::path& folder, std::size_t most) {
  std::error_code error;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file(error)) files.emplace_back(entry.last_write_time(error), entry.path());
  if (files.size() <= most) return;
  // Pairs compare by time first and by path when times are equal, so the oldest come to the front.
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i + most < files.size(); ++i) std::filesystem::remove(files[i].second, error);
}
}  // namespace

std::string artworkCacheFolder(const std::string& id) {
  return GLibPtr<gchar>(g_build_filename(g_get_user_cache_dir(), id.c_str(), "artwork", nullptr)).get();
}

// The declared type and the leading bytes must agree; a PNG sent as image/jpeg gives nothing. The
// name is the SHA-256 of the bytes plus an extension, so the same picture always maps to the same
// file and artwork() can skip writing it again.
std::optional<std::string> artworkFileName(const std::string& bytes, const std::string& type) {
  // Checks the length before comparing, so short or empty input simply doesn't match. The offset
  // is there for WebP, whose second mark sits at byte 8, after "RIFF" and a four-byte size.
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && std::string_view(bytes).substr(at, magic.size()) == magic;
  };
  const char* extension = nullptr;
  if (type == "image/jpeg" && starts("\xFF\xD8\xFF")) extension = ".jpg";
  else if (type == "image/png" && starts("\x89PNG\r\n\x1a\n")) extension = ".png";
  else if (type == "image/webp" && starts("RIFF") && starts("WEBP", 8)) extension = ".webp";
  else if (type == "image/gif" && starts("GIF8")) extension = ".gif";
  if (!extension) return std::nullopt;
  GLibPtr<gchar> sum(g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                                 bytes.size()));
  return std::string(sum.get()) + extension;
}

// Holds the page's last state together with the moment it arrived; a position is worked out from
// the two whenever one is asked for. GDBus gets this object's address as callback data, so it must
// stay at one address while the name is owned or objects are registered.
struct MediaPlayer2::Impl {
  MediaPlayerIdentity identity;
  MediaPlayerHooks hooks;
  std::string trackRoot;
  guint owner = 0;
  GDBusConnection* connection = nullptr;  // lent by the bus while the name is sought
  std::vector<guint> registrations;
  std::unique_ptr<GDBusNodeInfo, FreedBy<g_dbus_node_info_unref>> node;
  PageMediaState state;
  gint64 stateAt = 0;  // monotonic µs when the page said it
  // The artwork choice that artUrl belongs to. It starts at -1 so that it doesn't match the
  // default state's serial of 0 before a picture has arrived.
  std::int64_t artSerial = -1;
  std::string artUrl;

  double positionNow() const { return positionAfter(state, seconds(g_get_monotonic_time() - stateAt)); }
  // The picture's address is given only while its serial is the page's current one. Once the page
  // makes another choice, the old picture drops out of the metadata without artUrl having to be
  // cleared.
  TrackMetadata metadata() const {
    return trackMetadata(state, trackRoot, artSerial == state.artworkSerial ? artUrl : std::string());
  }

  // A property of the player interface as it is now, or nullptr where the
  // page offers nothing for it.
  GVariant* playerProperty(const std::string& name) const {
    // Each branch returns a floating variant: onGet() passes it on to GDBus, and announced() sinks
    // it.
    if (name == "PlaybackStatus") return g_variant_new_string(playbackStatusName(playbackStatus(state)));
    if (name == "LoopStatus")
      return state.repeat ? g_variant_new_string(loopStatusForRepeat(*state.repeat)->c_str()) : nullptr;
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate") return g_variant_new_double(1.0);
    if (name == "Shuffle") return state.shuffle ? g_variant_new_boolean(*state.shuffle) : nullptr;
    if (name == "Metadata") return metadataVariant(metadata());
    if (name == "Volume") return state.volume ? g_variant_new_double(*state.volume) : nullptr;
    // Worked out at the time of reading, so it moves on between reports: 12.5 seconds reads as
    // 12500000.
    if (name == "Position") return g_variant_new_int64(std::int64_t(std::llround(positionNow() * 1e6)));
    if (name == "CanGoNext") return g_variant_new_boolean(canGoBetweenTracks(state, "nexttrack"));
    if (name == "CanGoPrevious") return g_variant_new_boolean(canGoBetweenTracks(state, "previoustrack"));
    if (name == "CanPlay" || name == "CanPause" || name == "CanControl") return g_variant_new_boolean(TRUE);
    if (name == "CanSeek") return g_variant_new_boolean(canSeek(state));
    return nullptr;
  }

  GVariant* rootProperty(const std::string& name) const {
    if (name == "CanQuit" || name == "CanRaise") return g_variant_new_boolean(TRUE);
    if (name == "HasTrackList") return g_variant_new_boolean(FALSE);
    if (name == "Identity") return g_variant_new_string(identity.name.c_str());
    if (name == "DesktopEntry") return g_variant_new_string(identity.id.c_str());
    if (name == "SupportedUriSchemes") return strings({"file"});
    if (name == "SupportedMimeTypes") return strings(identity.mimeTypes);
    return nullptr;
  }

  // Takes a snapshot for emitChanges() to compare. Sinking turns each floating variant into a
  // reference the map owns; properties the page doesn't offer have no entry, which is how their
  // coming and going is noticed.
  std::map<std::string, GLibPtr<GVariant>> announced() const {
    std::map<std::string, GLibPtr<GVariant>> values;
    for (const char* name : kAnnounced)
      if (GVariant* v = playerProperty(name)) values[name].reset(g_variant_ref_sink(v));
    return values;
  }

  // `before` must come from announced() before the state was changed, or there is no difference to
  // find. New or altered values are sent in full; a property that has gone, such as Volume when
  // the page loses its playback object, is named as invalidated.
  void emitChanges(const std::map<std::string, GLibPtr<GVariant>>& before) {
    // Until the bus is acquired there is no connection to signal on. The state is still kept, and
    // later reads see it.
    if (!connection) return;
    auto after = announced();
    GVariantBuilder changed, invalidated;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_init(&invalidated, G_VARIANT_TYPE("as"));
    bool any = false;
    for (const auto& [name, value] : after) {
      auto old = before.find(name);
      if (old != before.end() && g_variant_equal(old->second.get(), value.get())) continue;
      g_variant_builder_add(&changed, "{sv}", name.c_str(), value.get());
      any = true;
    }
    for (const auto& [name, value] : before)
      if (!after.count(name)) {
        g_variant_builder_add(&invalidated, "s", name.c_str());
        any = true;
      }
    // Built even when nothing changed, because g_variant_new() is what uses up the two builders;
    // returning earlier would leave their contents unreleased.
    GLibPtr<GVariant> parameters(g_variant_ref_sink(g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, &invalidated)));
    if (!any) return;
    g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged", parameters.get(), nullptr);
  }

  // Needed because Position is left out of PropertiesChanged: clients run their own clock and
  // learn of a jump only from this signal.
  void emitSeeked(double position) {
    if (!connection) return;
    g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                  g_variant_new("(x)", std::int64_t(std::llround(position * 1e6))), nullptr);
  }

  void command(const std::string& action, Value::Dictionary details = {}) {
    if (hooks.command) hooks.command(action, details);
  }

  // Shared by Seek and SetPosition, with the target in seconds. Before the start counts as 0, and
  // past the end means the next track: at 195 of 200 seconds, a Seek of +10 gives 205 and sends
  // "nexttrack". A target exactly at the end is still a seek.
  void seekTo(double target) {
    if (!canSeek(state)) return;
    if (target < 0) target = 0;
    if (state.duration && target > *state.duration) {
      command("nexttrack");
      return;
    }
    command("seekto", {{"seekTime", Value(target)}});
  }

  // Each path must answer the invocation once and only once. Branches that answer it themselves
  // return at once; the rest fall through to the empty reply at the end, even if the command was
  // ignored or has no hook.
  void call(const std::string& interface, const std::string& method, GVariant* parameters,
            GDBusMethodInvocation* invocation) {
    if (interface == kRootInterface) {
      if (method == "Raise" && hooks.raise) hooks.raise();
      if (method == "Quit" && hooks.quit) {
        // The reply is sent and flushed before the hook runs, since the hook may end the process
        // and the caller would otherwise be left without an answer.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        hooks.quit();
        return;
      }
    } else if (method == "Play") {
      command("play");
    } else if (method == "Pause") {
      command("pause");
    } else if (method == "PlayPause") {
      // Decided by the last reported status, so two quick calls before the page reports back send
      // the same command twice.
      command(playbackStatus(state) == PlaybackStatus::Playing ? "pause" : "play");
    } else if (method == "Stop") {
      command("stop");
    } else if (method == "Next") {
      command("nexttrack");
    } else if (method == "Previous") {
      command("previoustrack");
    } else if (method == "Seek") {
      gint64 offset = 0;
      // The offset is relative and may be negative; it is added to the position as it is now, not
      // to the one last reported.
      g_variant_get(parameters, "(x)", &offset);
      seekTo(positionNow() + seconds(offset));
    } else if (method == "SetPosition") {
      const gchar* track = nullptr;
      gint64 position = 0;
      // "&o" borrows the path from `parameters`, so it isn't freed here. A position below zero or
      // past the duration is ignored, unlike in Seek, where it is clamped or moves to the next
      // track.
      g_variant_get(parameters, "(&ox)", &track, &position);
      // A request for another track than the one shown comes too late: it
      // is dropped, as the controls' contract asks.
      if (track == metadata().trackId && position >= 0 &&
          (!state.duration || seconds(position) <= *state.duration))
        seekTo(seconds(position));
    } else if (method == "OpenUri") {
      const gchar* uri = nullptr;
      g_variant_get(parameters, "(&s)", &uri);
      // Gives null for anything but a well-formed file URI, and the caller then gets an error
      // instead of the empty reply.
      GLibPtr<gchar> path(g_filename_from_uri(uri, nullptr, nullptr));
      if (!path) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "only file:// URIs can be opened");
        return;
      }
      if (hooks.open) hooks.open({path.get()});
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Passes a write on to the page as a command and leaves `state` alone, so the property reads as
  // before until the page reports the new value. Returning false requires `error` to be set, which
  // `refuse` does.
  bool set(const std::string& name, GVariant* value, GError** error) {
    auto refuse = [&](const char* why) {
      g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, why);
      return false;
    };
    if (name == "Volume") {
      if (!state.volume) return refuse("the page has no volume");
      double volume = g_variant_get_double(value);
      // NaN would pass through clamp unchanged, so values that aren't finite become 0 first; 1.5
      // becomes 1.
      command("setVolume", {{"value", Value(std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0)}});
      return true;
    }
    if (name == "Shuffle") {
      if (!state.shuffle) return refuse("the page has no shuffle");
      command("setShuffle", {{"value", Value(bool(g_variant_get_boolean(value)))}});
      return true;
    }
    if (name == "LoopStatus") {
      // Translated to the page's word before sending, so "Track" goes out as "one".
      auto repeat = repeatForLoopStatus(g_variant_get_string(value, nullptr));
      if (!state.repeat) return refuse("the page has no repeat");
      if (!repeat) return refuse("the loop status is None, Track or Playlist");
      command("setRepeat", {{"value", Value(*repeat)}});
      return true;
    }
    if (name == "Rate") return true;  // 1 is the only rate, and anything else is ignored
    return refuse("read-only");
  }

  static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<Impl*>(data)->call(interface, method, parameters, invocation);
  }
  static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                         GError** error, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Only two interfaces are registered, so whatever isn't the root one is the player.
    GVariant* value = std::string(interface) == kRootInterface ? impl->rootProperty(name) : impl->playerProperty(name);
    // GDBus expects an error whenever a getter returns null; this is what a client sees when it
    // reads, say, Shuffle from a page without it.
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "the page offers no %s", name);
    return value;
  }
  static gboolean onSet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* value,
                        GError** error, gpointer data) {
    return static_cast<Impl*>(data)->set(name, value, error);
  }

  // Runs from the main loop once the bus is connected and before the name is requested, so the
  // objects are already in place when clients see the name appear.
  static void onBusAcquired(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    static const GDBusInterfaceVTable vtable{onMethod, onGet, onSet, {}};
    impl->connection = connection;
    // The interface list ends with a null pointer. Registration returns 0 on failure, and such an
    // id is not kept, so the destructor unregisters only what was registered.
    for (GDBusInterfaceInfo** interface = impl->node->interfaces; *interface; ++interface)
      if (guint id = g_dbus_connection_register_object(connection, kObjectPath, *interface, &vtable, impl, nullptr,
                                                       nullptr))
        impl->registrations.push_back(id);
  }
  // Also reached when there is no bus or another process holds the name. Nothing is undone here;
  // registered objects stay until the destructor.
  static void onNameLost(GDBusConnection*, const gchar*, gpointer) {}
};

MediaPlayer2::MediaPlayer2(MediaPlayerIdentity identity, MediaPlayerHooks hooks) : impl_(std::make_unique<Impl>()) {
  TAVRO_ASSERT_MAIN_THREAD();
  impl_->identity = std::move(identity);
  impl_->hooks = std::move(hooks);
  impl_->trackRoot = trackRootFor(impl_->identity.id);
  // Starts the clock now, so the first elapsed time is counted from construction and not from the
  // zero of the monotonic clock.
  impl_->stateAt = g_get_monotonic_time();
  // Must be parsed before the name is sought, because onBusAcquired() walks it.
  impl_->node.reset(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  std::string name = std::string(kRootInterface) + "." + impl_->identity.id;
  // Without queueing, a second instance doesn't wait to take over the name when the first one
  // leaves.
  impl_->owner = g_bus_own_name(G_BUS_TYPE_SESSION, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                Impl::onBusAcquired, nullptr, Impl::onNameLost, impl_.get(), nullptr);
}

MediaPlayer2::~MediaPlayer2() {
  // Unregistering comes before giving up the name, as the connection is only borrowed from that
  // ownership. It is null if the bus was never acquired.
  if (impl_->connection)
    for (guint id : impl_->registrations) g_dbus_connection_unregister_object(impl_->connection, id);
  g_bus_unown_name(impl_->owner);
}

void MediaPlayer2::update(const PageMediaState& state) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto& impl = *impl_;
  // These three reads need the old state and the old clock, so they come before either is
  // replaced.
  auto before = impl.announced();
  std::string trackBefore = impl.metadata().trackId;
  double expected = impl.positionNow();
  impl.state = state;
  impl.stateAt = g_get_monotonic_time();
  impl.emitChanges(before);
  // Playing at rate 1 from 10 seconds, a report 5 seconds later is expected at 15: 15.4 passes as
  // drift, while 40 emits Seeked. A change of track isn't a seek, since the new Metadata already
  // tells clients to start over.
  if (impl.metadata().trackId == trackBefore && std::abs(state.position - expected) > kSeekedThreshold)
    impl.emitSeeked(state.position);
}

void MediaPlayer2::artwork(std::int64_t serial, const std::string& type, const std::string& base64) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto& impl = *impl_;
  // A picture that arrives after the page has moved to another choice is dropped, so it can't be
  // shown with the wrong track.
  if (serial != impl.state.artworkSerial) return;
  gsize length = 0;
  std::unique_ptr<guchar, FreedBy<g_free>> decoded(g_base64_decode(base64.c_str(), &length));
  std::string bytes(reinterpret_cast<const char*>(decoded.get()), length);
  auto name = artworkFileName(bytes, type);
  if (!name) return;
  std::string folder = artworkCacheFolder(impl.identity.id);
  g_mkdir_with_parents(folder.c_str(), 0700);
  GLibPtr<gchar> path(g_build_filename(folder.c_str(), name->c_str(), nullptr));
  // Names come from the content, so an existing file already holds this picture. Old files are
  // pruned only after a new one is added; if writing fails, the previous artwork fields stay as
  // they were.
  if (!g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) {
    if (!g_file_set_contents(path.get(), bytes.data(), gssize(bytes.size()), nullptr)) return;
    keepNewest(folder, kMostCachedPictures);
  }
  GLibPtr<gchar> uri(g_filename_to_uri(path.get(), nullptr, nullptr));
  if (!uri) return;
  // Taken only now, so that the one difference to announce is the picture's address within
  // Metadata.
  auto before = impl.announced();
  impl.artSerial = serial;
  impl.artUrl = uri.get();
  impl.emitChanges(before);
}

}  // namespace platform
