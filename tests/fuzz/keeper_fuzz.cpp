// libFuzzer target for the playback keeper's snapshot channel. Each input is
// read twice: as JSON text (what a page could post) and as a recipe for a value
// tree, which also yields kinds JSON cannot carry (non-finite reals, text that
// is not UTF-8, null keys). Both go to `sanitize` and to the message handler on
// the keeper's channel and on another one, from the main frame, a subframe or
// another web view. Any snapshot that comes out or gets stored must have
// exactly the seven fields of the right kinds; dropped messages must change
// nothing. A broken rule aborts.
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "App/playback/TavroPlaybackKeeper.h"
#include "Foundation/Date.h"
#include "Foundation/Environment.h"
#include "Foundation/JSONSerialization.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "UIKit/UIApplication.h"
#include "tests/support/SameValue.h"

using namespace platform;
using tavro::TavroPlaybackKeeper;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "keeper_fuzz: %s\n", what);
  std::abort();
}

void check(bool condition, const char* what) {
  if (!condition) fail(what);
}

// Reads the input front to back; past the end every read yields zeros.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t word() {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | byte();
    return w;
  }
  std::string text(std::size_t limit) {
    std::size_t n = byte() % (limit + 1);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(byte());
    return out;
  }
  bool done() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

const char* const kKeys[] = {"at", "position", "playing", "trackKey", "view", "title", "artist"};

std::string key(Bytes& in) {
  std::uint8_t pick = in.byte();
  // Mostly the snapshot's own keys, so that kinds are tried on each of them.
  if (pick % 4 != 0) return kKeys[pick % 7];
  return in.text(8);
}

Value tree(Bytes& in, int depth);

Value leaf(Bytes& in, std::uint8_t kind) {
  switch (kind % 6) {
    case 0: return Value();
    case 1: return Value((in.byte() & 1) != 0);
    case 2: return Value(static_cast<std::int64_t>(in.word()));
    case 3: {
      std::uint64_t bits = in.word();
      double d;
      static_assert(sizeof d == sizeof bits);
      __builtin_memcpy(&d, &bits, sizeof d);  // any bit pattern: NaN, infinities, subnormals
      return Value(d);
    }
    case 4: return Value(in.text(24));
    default: return Value(static_cast<double>(static_cast<std::int8_t>(in.byte())) / 4.0);
  }
}

Value tree(Bytes& in, int depth) {
  std::uint8_t kind = in.byte();
  if (depth >= 4 || kind % 8 < 6) return leaf(in, kind);
  std::size_t n = in.byte() % 9;
  if (kind % 8 == 6) {
    Value::Array items;
    for (std::size_t i = 0; i < n && !in.done(); ++i) items.push_back(tree(in, depth + 1));
    return Value(std::move(items));
  }
  Value::Dictionary entries;
  for (std::size_t i = 0; i < n && !in.done(); ++i) {
    auto k = key(in);
    entries[k] = tree(in, depth + 1);
  }
  return Value(std::move(entries));
}

// A body: usually a record, so that sanitising is reached most of the time.
Value body(Bytes& in) {
  if (in.byte() % 5 == 0) return tree(in, 0);
  Value::Dictionary entries;
  std::size_t n = in.byte() % 12;
  for (std::size_t i = 0; i < n && !in.done(); ++i) {
    auto k = key(in);
    entries[k] = tree(in, 1);
  }
  return Value(std::move(entries));
}

void checkSnapshot(const Value::Dictionary& s) {
  check(s.size() == 7, "snapshot does not have exactly seven keys");
  for (const char* k : kKeys) check(s.count(k) == 1, "snapshot lacks one of the seven keys");
  check(s.at("at").isReal(), "at is not a real");
  const Value& position = s.at("position");
  check(position.isReal() || (position.isInteger() && position.integer() == 0), "position is neither a real nor 0");
  check(s.at("playing").isBoolean(), "playing is not a boolean");
  for (const char* k : {"trackKey", "view", "title", "artist"}) check(s.at(k).isString(), "a text field is not text");
}

bool same(const Value& a, const Value& b) { return tavro::testing::sameValue(a, b); }

bool same(const std::optional<Value>& a, const std::optional<Value>& b) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

std::optional<Value> stored(const char* key) { return UserDefaults::standardUserDefaults().objectForKey(key); }

struct World {
  std::shared_ptr<WKWebView> webView;
  std::shared_ptr<WKWebView> other;  // shares the controller, so its posts arrive
};

World& world() {
  static World* w = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavro-keeper-fuzz-XXXXXX";
    const char* home = ::mkdtemp(pattern.data());
    if (!home) fail("no temporary home");
    Clock::useVirtualClock(1792155909.0);
    configureApplication({home, ""});
    RunLoop::main().adoptCurrentThread();
    auto* made = new World;
    made->webView = WKWebView::initWithFrame(UIScreenBounds, std::make_shared<WKWebViewConfiguration>());
    made->other = WKWebView::initWithFrame(UIScreenBounds, made->webView->configuration());
    TavroPlaybackKeeper::shared()->install(made->webView);
    return made;
  }();
  return *w;
}

void deliver(const Value& message, std::uint8_t route) {
  auto& w = world();
  auto& keeper = *TavroPlaybackKeeper::shared();
  auto& controller = *w.webView->configuration()->userContentController();

  if (message.isDictionary()) checkSnapshot(TavroPlaybackKeeper::sanitize(message.dictionary()));

  bool otherChannel = route & 1;
  bool mainFrame = (route & 6) != 6;
  bool fromInstalled = (route & 24) != 24;
  // Background now and then, so that keep-alive runs on accepted playing snapshots.
  UIApplication::sharedApplication().setApplicationState(route & 32 ? UIApplicationState::Background
                                                                    : UIApplicationState::Active);
  bool accepted = !otherChannel && mainFrame && fromInstalled && message.isDictionary();

  const auto snapshotBefore = stored(tavro::kSnapshotDefaultsKey);
  const auto lastPlayingBefore = stored(tavro::kLastPlayingDefaultsKey);
  WKScriptMessage posted{otherChannel ? "tavroPlaybackOther" : tavro::kPlaybackChannel, message, {mainFrame},
                         fromInstalled ? w.webView : w.other};
  keeper.userContentControllerDidReceiveScriptMessage(controller, posted);

  const auto snapshotAfter = stored(tavro::kSnapshotDefaultsKey);
  const auto lastPlayingAfter = stored(tavro::kLastPlayingDefaultsKey);
  if (!accepted) {
    check(same(snapshotAfter, snapshotBefore), "a dropped message changed the stored snapshot");
    check(same(lastPlayingAfter, lastPlayingBefore), "a dropped message changed the last playing snapshot");
    return;
  }
  check(snapshotAfter.has_value() && snapshotAfter->isDictionary(), "an accepted message stored nothing");
  const auto& snapshot = snapshotAfter->dictionary();
  checkSnapshot(snapshot);
  check(same(snapshotAfter, stored(tavro::kSnapshotDefaultsKey)), "unstable stored snapshot");
  check(same(*snapshotAfter, Value(TavroPlaybackKeeper::sanitize(message.dictionary()))),
        "the stored snapshot is not the sanitised body");
  if (snapshot.at("playing").boolean()) {
    check(same(lastPlayingAfter, snapshotAfter), "a playing snapshot was not kept as the last playing one");
    check(TavroPlaybackKeeper::shared()->snapshotSaysPlaying(), "a playing snapshot does not say playing");
  } else {
    check(same(lastPlayingAfter, lastPlayingBefore), "a snapshot not playing replaced the last playing one");
    check(!TavroPlaybackKeeper::shared()->snapshotSaysPlaying(), "a snapshot not playing says playing");
  }
  // Whatever was stored, the JSON writer either writes it or refuses; never more.
  (void)JSONSerialization::dataWithJSONObject(*snapshotAfter);
  // Give the task back, so that the next playing snapshot begins one again.
  keeper.endKeepAlive("willEnterForeground");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  world();
  if (auto json = JSONSerialization::JSONObjectWithData(std::string(reinterpret_cast<const char*>(data), size))) {
    // JSON text begins and ends alike; the length picks the sender instead.
    deliver(*json, static_cast<std::uint8_t>(size * 37 + (size ? data[size / 2] : 0)));
  }
  Bytes recipe(data, size);
  std::uint8_t route = recipe.byte();
  Value made = body(recipe);
  deliver(made, route);
  RunLoop::main().drain();
  return 0;
}
