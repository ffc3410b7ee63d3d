// The snapshot channel: what the install hands to later documents, how a
// message body is reduced to a snapshot and stored, which messages are dropped,
// and what the keeper believes about playing.
#include <limits>

#include "App/playback/TavroPlaybackKeeper.h"
#include "Foundation/JSONSerialization.h"
#include "tests/App/playback/KeeperFixture.h"

namespace tavro::testing {
namespace {

using platform::JSONSerialization;
using platform::UIApplicationState;

// Drives the keeper through a simulated web view and checks what ends up in its memory, the
// defaults store, the injected user scripts and the log. Most tests are table driven: a case
// struct, a function that builds the rows, a fixture that takes one row, and an instantiation that
// names each run after its row. Order matters in the bodies: records of an earlier run are stored
// before the install, which fixes the script text, and messages are posted after it, because the
// keeper drops earlier ones. Log lines and scripts are compared as whole strings, so a change of
// wording fails here.
const std::string kInstalledNothingStored = "keeper installed; stored at=nil playing=nil pos=nil";

// Must match the install's text to the character, spaces and semicolon included. For "{}" it gives
// window.__TAVRO_NATIVE_SNAPSHOT = {};
std::string snapshotScript(const std::string& json) { return "window.__TAVRO_NATIVE_SNAPSHOT = " + json + ";"; }
std::string lastPlayingScript(const std::string& json) { return "window.__TAVRO_NATIVE_LAST_PLAYING = " + json + ";"; }
// Dereferences the writer's result unchecked, so pass only records that JSON can express. The rows
// with an infinity or broken text spell out "null" by hand instead.
std::string json(const Value::Dictionary& record) { return *JSONSerialization::dataWithJSONObject(Value(record)); }

// --- Install -----------------------------------------------------------------

struct StoredCase {
  std::string name;
  // nullopt leaves the key absent, which is a different case from a stored value of the wrong
  // kind.
  std::optional<Value> snapshot;     // under the snapshot key before the install
  std::optional<Value> lastPlaying;  // under the last-playing key
  std::string snapshotJSON;
  std::string lastPlayingJSON;
  // Built from the stored values and not from the JSON, so it can say at=inf where the injected
  // script says null.
  std::string installLine;
};
// GoogleTest finds this by argument-dependent lookup and shows the row's name in failures in place
// of the struct's raw bytes.
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

// Differs from kEarlierPlaying in all seven fields, so swapping the two keys can't go unnoticed.
const Value::Dictionary kEarlierSnapshot = snapshotOf(1760619000123.5, 42.25, false, "t-17", "queue", "夜曲", "Singer");
// The position is the integer 0, the same kind the keeper stores when a message carries no
// position.
const Value::Dictionary kEarlierPlaying = snapshotOf(1760618000000.0, Value(0), true, "t-16", "album", "Song", "");

std::vector<StoredCase> storedCases() {
  // Each copy spoils one field: infinity has no JSON form, and the byte ff never occurs in UTF-8.
  // Their rows show that one bad value turns that record's whole script into null, while the other
  // record is still injected intact.
  auto nonFinite = kEarlierSnapshot;
  nonFinite["at"] = std::numeric_limits<double>::infinity();
  auto notUTF8 = kEarlierPlaying;
  notUTF8["title"] = std::string("\xff\xfe broken");
  return {
      // First launch: the globals are empty objects, not null.
      {"NothingStored", std::nullopt, std::nullopt, "{}", "{}", kInstalledNothingStored},
      {"StoredRecords", kEarlierSnapshot, kEarlierPlaying, json(kEarlierSnapshot), json(kEarlierPlaying),
       "keeper installed; stored at=1760619000123.5 playing=false pos=42.25"},
      {"PartialRecord", Value(Value::Dictionary{{"playing", true}}), std::nullopt, "{\"playing\":true}", "{}",
       "keeper installed; stored at=nil playing=true pos=nil"},
      {"StoredValuesNotRecords", Value("text"), Value(Value::Array{Value(1)}), "{}", "{}", kInstalledNothingStored},
      {"NonFiniteNumber", Value(nonFinite), kEarlierPlaying, "null", json(kEarlierPlaying),
       "keeper installed; stored at=inf playing=false pos=42.25"},
      {"TextNotUTF8", kEarlierSnapshot, Value(notUTF8), json(kEarlierSnapshot), "null",
       "keeper installed; stored at=1760619000123.5 playing=false pos=42.25"},
  };
}

class KeeperInstall : public KeeperTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(KeeperInstall, InjectsStoredRecordsAtDocumentStartAndLogsTheStoredSnapshot) {
  const auto& c = GetParam();
  // Both writes have to come before installed(), because the scripts are built from what the store
  // holds at that moment.
  if (c.snapshot) store(kSnapshotDefaultsKey, *c.snapshot);
  if (c.lastPlaying) store(kLastPlayingDefaultsKey, *c.lastPlaying);
  auto webView = installed();

  auto controller = webView->configuration()->userContentController();
  // The snapshot script comes first and the last-playing script second; the loop below and the
  // final comparison both depend on that order.
  const std::vector<std::string> expected{snapshotScript(c.snapshotJSON), lastPlayingScript(c.lastPlayingJSON)};
  // Stops the test on a wrong count, since the loop would otherwise index past the end of a
  // shorter list.
  ASSERT_EQ(controller->userScripts().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(controller->userScripts()[i].source, expected[i]);
    EXPECT_EQ(controller->userScripts()[i].injectionTime, platform::WKUserScriptInjectionTime::AtDocumentStart);
    EXPECT_TRUE(controller->userScripts()[i].forMainFrameOnly);
  }
  EXPECT_EQ(controller->handlerNamed(kPlaybackChannel), TavroPlaybackKeeper::shared());
  EXPECT_EQ(lines(), std::vector<std::string>{c.installLine});

  // The document already shown does not get them; the next one does.
  EXPECT_TRUE(documentScripts(*webView).empty());
  webView->reload();
  platform::RunLoop::main().drain();
  EXPECT_EQ(documentScripts(*webView), expected);
}

// The lambda replaces the numeric suffix, so the first run ends in /NothingStored. GoogleTest
// needs these names to be unique, so give a new row its own name, made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Stored, KeeperInstall, ::testing::ValuesIn(storedCases()),
                         [](const auto& info) { return info.param.name; });

// Repeats the install on the same web view and then on a fresh one. Both must be absorbed: the
// first controller keeps two scripts instead of four, the second gets neither scripts nor a
// handler, and the keeper stays with the first web view without logging again.
TEST_F(KeeperTest, SecondInstallChangesNothing) {
  auto first = installed();
  auto other = makeWebView();
  keeper().install(first);
  keeper().install(other);

  EXPECT_EQ(first->configuration()->userContentController()->userScripts().size(), 2u);
  EXPECT_TRUE(other->configuration()->userContentController()->userScripts().empty());
  EXPECT_TRUE(other->configuration()->userContentController()->handlerNames().empty());
  EXPECT_EQ(Access::webView(keeper()), first);
  EXPECT_EQ(lines(), std::vector<std::string>{kInstalledNothingStored});
}

// The scripts are not rebuilt when a message arrives. Nothing was stored at the install, so the
// reload still injects {} twice although the store already holds the title "Song".
TEST_F(KeeperTest, LaterDocumentsInTheSameProcessKeepTheGlobalsOfTheInstall) {
  auto webView = installed();
  post(*webView, Value::Dictionary{{"playing", true}, {"title", "Song"}});
  webView->reload();
  platform::RunLoop::main().drain();

  EXPECT_EQ(documentScripts(*webView), (std::vector<std::string>{snapshotScript("{}"), lastPlayingScript("{}")}));
  ASSERT_TRUE(stored(kSnapshotDefaultsKey));
  EXPECT_EQ(stored(kSnapshotDefaultsKey)->dictionary().at("title"), Value("Song"));
}

// --- Sanitising ----------------------------------------------------------------

// 0.25 s after the start, so that a fraction of the host's clock shows.
constexpr double kClockMs = (kTestStartTime + 0.25) * 1000.0;
// Stored under the last-playing key ahead of each row, so the test can tell a record that was left
// alone from one that was replaced.
const Value::Dictionary kEarlierLastPlaying = snapshotOf(1.0, 2.0, true, "earlier");

struct SanitiseCase {
  std::string name;
  Value::Dictionary body;
  Value::Dictionary snapshot;  // what is kept and stored
  // True exactly in the rows whose reduced snapshot has playing true. A snapshot that isn't
  // playing goes under the snapshot key only.
  bool replacesLastPlaying;
};
void PrintTo(const SanitiseCase& c, std::ostream* os) { *os << c.name; }

// A field that is missing or of the wrong kind gets a default: the current clock for `at`, the
// integer 0 for the position, false for `playing`, an empty string for text. Nothing is converted
// between kinds, so "true" and the number 1 both give playing=false, and a position of true gives
// 0. For example, playing "true" with position 12.5 is stored as playing=false, position 12.5,
// at=kClockMs.
std::vector<SanitiseCase> sanitiseCases() {
  // Long enough to reveal a length limit: the expected title is this same string.
  const std::string longTitle(100000, 'x');
  return {
      {"OnlyPlaying", {{"playing", true}}, snapshotOf(kClockMs, Value(0), true), true},
      {"PlayingAsText", {{"playing", "true"}, {"position", 12.5}}, snapshotOf(kClockMs, 12.5, false), false},
      {"ExtraKeysDropped",
       {{"at", 1760619000000.5}, {"position", 30.5}, {"playing", true}, {"trackKey", "k"}, {"view", "v"},
        {"title", "t"}, {"artist", "a"}, {"volume", 0.8}, {"queue", Value::Array{Value("k2")}},
        {"extra", Value::Dictionary{{"playing", false}}}},
       snapshotOf(1760619000000.5, 30.5, true, "k", "v", "t", "a"), true},
      // Whole numbers from the page become reals; nothing is limited or rounded.
      {"PageNumbersAsSent",
       {{"at", Value(std::int64_t{1760619000000})}, {"position", Value(-3)}, {"playing", false}, {"title", longTitle}},
       snapshotOf(1760619000000.0, -3.0, false, "", "", longTitle), false},
      {"WrongKindsGetDefaults",
       {{"at", "yesterday"}, {"position", true}, {"playing", Value(1)}, {"trackKey", Value(7)}, {"view", Value()},
        {"title", Value::Array{Value("t")}}, {"artist", Value::Dictionary{{"name", "a"}}}},
       snapshotOf(kClockMs, Value(0), false), false},
      {"EmptyBody", {}, snapshotOf(kClockMs, Value(0), false), false},
  };
}

class KeeperSanitise : public KeeperTest, public ::testing::WithParamInterface<SanitiseCase> {};

TEST_P(KeeperSanitise, KeepsAndStoresExactlyTheSevenFields) {
  const auto& c = GetParam();
  store(kLastPlayingDefaultsKey, kEarlierLastPlaying);
  auto webView = installed();
  // Moves the clock between install and message, so a defaulted `at` has to be read on arrival. A
  // time taken at the install would be 250 ms too small.
  platform::RunLoop::main().advance(0.25);

  post(*webView, c.body);

  // Whole dictionaries are compared, in memory and in the store, so an extra key fails the row
  // just as a missing one does.
  EXPECT_EQ(Access::lastSnapshot(keeper()), c.snapshot);
  EXPECT_EQ(stored(kSnapshotDefaultsKey), Value(c.snapshot));
  EXPECT_EQ(stored(kLastPlayingDefaultsKey), Value(c.replacesLastPlaying ? c.snapshot : kEarlierLastPlaying));
  // The one line is the install's own.
  EXPECT_EQ(lines().size(), 1u) << "messages are never logged";
}

INSTANTIATE_TEST_SUITE_P(Bodies, KeeperSanitise, ::testing::ValuesIn(sanitiseCases()),
                         [](const auto& info) { return info.param.name; });

// --- Dropped messages ---------------------------------------------------------

enum class Sender { InstalledWebView, OtherWebViewSameController };

struct DropCase {
  std::string name;
  std::string channel;
  Value body;
  bool mainFrame;
  Sender sender;
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

// Acceptable in itself, so a row that sends it as the body is dropped for its channel, frame or
// sender alone.
const Value kPlayingBody = Value::Dictionary{{"playing", true}, {"title", "planted"}};

// Each row breaks a single condition. BodyText holds valid JSON for a playing record, which shows
// that text is not parsed into one.
std::vector<DropCase> dropCases() {
  return {
      {"OtherChannel", "tavroPlaybackV2", kPlayingBody, true, Sender::InstalledWebView},
      {"BodyText", kPlaybackChannel, Value("{\"playing\":true}"), true, Sender::InstalledWebView},
      {"BodyNumber", kPlaybackChannel, Value(1), true, Sender::InstalledWebView},
      {"BodyList", kPlaybackChannel, Value(Value::Array{kPlayingBody}), true, Sender::InstalledWebView},
      {"BodyNull", kPlaybackChannel, Value(), true, Sender::InstalledWebView},
      {"Subframe", kPlaybackChannel, kPlayingBody, false, Sender::InstalledWebView},
      {"OtherWebView", kPlaybackChannel, kPlayingBody, true, Sender::OtherWebViewSameController},
  };
}

class KeeperDrop : public KeeperTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(KeeperDrop, LeavesNoTrace) {
  const auto& c = GetParam();
  auto webView = installed();
  // Shares the user content controller, so its messages reach the keeper.
  auto other = makeWebView(webView->configuration());
  // Both operands are lvalues of the same type, so this binds a reference and copies no web view;
  // the two pointers above keep the target alive.
  auto& sender = c.sender == Sender::InstalledWebView ? *webView : *other;
  // In the background, an accepted playing snapshot would begin a task.
  setState(UIApplicationState::Background);

  // Calling the handler directly in the other branch tests the keeper's own check of the channel
  // name, whatever routing by name would do with such a message.
  if (c.channel == kPlaybackChannel) {
    platform::Device::shared().postScriptMessage(sender, c.channel, c.body, c.mainFrame);
  } else {
    // The message names the installed web view and its main frame, which leaves the channel as the
    // only thing wrong with it.
    platform::WKScriptMessage message{c.channel, c.body, {c.mainFrame},
                                      std::dynamic_pointer_cast<platform::WKWebView>(sender.shared_from_this())};
    keeper().userContentControllerDidReceiveScriptMessage(*webView->configuration()->userContentController(), message);
  }

  EXPECT_TRUE(Access::lastSnapshot(keeper()).empty());
  EXPECT_FALSE(stored(kSnapshotDefaultsKey));
  EXPECT_FALSE(stored(kLastPlayingDefaultsKey));
  EXPECT_TRUE(platform::UIApplication::sharedApplication().backgroundTasks().empty());
  EXPECT_EQ(lines(), std::vector<std::string>{kInstalledNothingStored});
}

INSTANTIATE_TEST_SUITE_P(Messages, KeeperDrop, ::testing::ValuesIn(dropCases()),
                         [](const auto& info) { return info.param.name; });

// No handler is registered yet, so the test hands the keeper an otherwise acceptable message
// directly.
TEST_F(KeeperTest, MessagesBeforeTheInstallAreDropped) {
  auto webView = makeWebView();
  platform::WKScriptMessage message{kPlaybackChannel, kPlayingBody, {true}, webView};
  keeper().userContentControllerDidReceiveScriptMessage(*webView->configuration()->userContentController(), message);
  EXPECT_FALSE(stored(kSnapshotDefaultsKey));
}

// --- What the keeper believes about playing --------------------------------------

struct PlayingCase {
  std::string name;
  std::optional<Value> storedBefore;  // by an earlier run
  std::optional<Value::Dictionary> posted;
  std::optional<Value> storedAfter;  // written behind the keeper's back
  bool playing;
};
void PrintTo(const PlayingCase& c, std::ostream* os) { *os << c.name; }

// The store counts only until a message arrives. In MessageNotPlayingWinsOverStore the store says
// playing both before and after the message, yet the answer stays false.
std::vector<PlayingCase> playingCases() {
  const Value storedPlaying = snapshotOf(1.0, 2.0, true);
  return {
      {"NothingAtAll", std::nullopt, std::nullopt, std::nullopt, false},
      {"EarlierRunPlaying", storedPlaying, std::nullopt, std::nullopt, true},
      {"EarlierRunPlayingAsText", Value(Value::Dictionary{{"playing", "true"}}), std::nullopt, std::nullopt, false},
      {"EarlierRunNotARecord", Value(true), std::nullopt, std::nullopt, false},
      {"MessageNotPlayingWinsOverStore", storedPlaying, Value::Dictionary{{"playing", false}}, storedPlaying, false},
      {"MessagePlaying", Value(snapshotOf(1.0, 2.0, false)), Value::Dictionary{{"playing", true}}, std::nullopt, true},
  };
}

class KeeperPlaying : public KeeperTest, public ::testing::WithParamInterface<PlayingCase> {};

TEST_P(KeeperPlaying, AnswersFromTheNewestSnapshot) {
  const auto& c = GetParam();
  if (c.storedBefore) store(kSnapshotDefaultsKey, *c.storedBefore);
  // Rows without a message never install the keeper, so it must read the store by itself. The
  // temporary pointer from installed() lives until the end of this statement, which covers the
  // post.
  if (c.posted) post(*installed(), *c.posted);
  // Makes store and memory disagree; a keeper that read the store again would answer from this
  // value.
  if (c.storedAfter) store(kSnapshotDefaultsKey, *c.storedAfter);
  EXPECT_EQ(keeper().snapshotSaysPlaying(), c.playing);
}

INSTANTIATE_TEST_SUITE_P(Snapshots, KeeperPlaying, ::testing::ValuesIn(playingCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::testing
