// Keep-alive: at most one background task, held while the newest snapshot says
// playing, and what begin, end, refusal and expiry do to it.
#include "App/playback/TavroPlaybackKeeper.h"
#include "Device/SimulatedFailures.h"
#include "tests/App/playback/KeeperFixture.h"

namespace tavro::testing {
namespace {

using platform::UIApplication;
using platform::UIApplicationState;

// Checks the keeper's one background task by its log lines, the id it holds and the tasks the
// application lists. The main table plays steps against an installed keeper: Begin and End call it
// directly, while Expire, Refuse and Grant act from the system's side. The other tests begin a
// task without an install, after an expiry, and by the mere arrival of a snapshot. In the main
// table the snapshot is posted before the app goes to the background, or its arrival would already
// begin a task.
enum class Op { Begin, End, Expire, Refuse, Grant };
struct Step {
  Op op;
  // Read only for Begin and End. An expiry is logged with the reason of the begin that started the
  // task.
  std::string reason = "";
};

struct KeepAliveCase {
  std::string name;
  bool playing;  // the newest snapshot's `playing`
  std::vector<Step> steps;
  // Leaves out the install line, which the test removes before comparing.
  std::vector<std::string> lines;
  // 0 is UIBackgroundTaskInvalid, meaning that no task is held.
  platform::UIBackgroundTaskIdentifier heldAfter;
};
void PrintTo(const KeepAliveCase& c, std::ostream* os) { *os << c.name; }

const std::string kBegan = "background task began (sceneDidEnterBackground), id=1";

// A begin while holding and an end while idle log nothing. A refused begin is logged with id=0 and
// leaves the keeper idle, so the next one tries again: Refuse, Begin, Grant, Begin logs id=0 and
// then id=1. An expiry ends the task by itself, which is why the later End in HoldingExpiry adds
// no line.
std::vector<KeepAliveCase> keepAliveCases() {
  return {
      {"IdleNotPlayingBegin", false, {{Op::Begin, "sceneDidEnterBackground"}}, {}, 0},
      {"IdleEnd", true, {{Op::End, "sceneWillEnterForeground"}}, {}, 0},
      {"IdleBeginGranted", true, {{Op::Begin, "sceneDidEnterBackground"}}, {kBegan}, 1},
      {"IdleBeginRefused",
       true,
       {{Op::Refuse}, {Op::Begin, "sceneDidEnterBackground"}},
       {"background task began (sceneDidEnterBackground), id=0"},
       0},
      {"RefusedThenGrantedOnTheNextBegin",
       true,
       {{Op::Refuse}, {Op::Begin, "sceneDidEnterBackground"}, {Op::Grant}, {Op::Begin, "didEnterBackground"}},
       {"background task began (sceneDidEnterBackground), id=0", "background task began (didEnterBackground), id=1"},
       1},
      // Both delegates report the background: the second begin is absorbed.
      {"HoldingBeginAgain",
       true,
       {{Op::Begin, "sceneDidEnterBackground"}, {Op::Begin, "didEnterBackground"}},
       {kBegan},
       1},
      {"HoldingEndThenEndAgain",
       true,
       {{Op::Begin, "sceneDidEnterBackground"}, {Op::End, "sceneWillEnterForeground"}, {Op::End, "sceneDidBecomeActive"}},
       {kBegan, "background task ended (sceneWillEnterForeground)"},
       0},
      {"HoldingExpiry",
       true,
       {{Op::Begin, "sceneDidEnterBackground"}, {Op::Expire}, {Op::End, "willEnterForeground"}},
       {kBegan, "background task expired (sceneDidEnterBackground)", "background task ended (expired)"},
       0},
  };
}

class KeeperKeepAlive : public KeeperTest, public ::testing::WithParamInterface<KeepAliveCase> {};

TEST_P(KeeperKeepAlive, FollowsTheStateTable) {
  const auto& c = GetParam();
  auto webView = installed();
  post(*webView, Value::Dictionary{{"playing", c.playing}});
  setState(UIApplicationState::Background);
  auto& device = platform::Device::shared();

  for (const auto& step : c.steps) {
    switch (step.op) {
      case Op::Begin: keeper().beginKeepAliveIfPlaying(step.reason); break;
      case Op::End: keeper().endKeepAlive(step.reason); break;
      // Comes from the device and not from a keeper call, so it tests the keeper's own reaction to
      // an expiry.
      case Op::Expire: device.expireBackgroundTask(); break;
      case Op::Refuse: platform::SimulatedFailures::setBackgroundTasksRefused(true); break;
      case Op::Grant: platform::SimulatedFailures::setBackgroundTasksRefused(false); break;
    }
  }

  auto logged = lines();
  // Relies on the install having logged; erasing from an empty list would be undefined behaviour.
  logged.erase(logged.begin());  // the install line
  EXPECT_EQ(logged, c.lines);
  EXPECT_EQ(Access::backgroundTask(keeper()), c.heldAfter);
  const auto& held = UIApplication::sharedApplication().backgroundTasks();
  // Compares the keeper's id with the application's own list. A keeper that forgot its id without
  // ending the task would pass the check above and fail here.
  if (c.heldAfter == platform::UIBackgroundTaskInvalid) {
    EXPECT_TRUE(held.empty());
  } else {
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].identifier, c.heldAfter);
    EXPECT_EQ(held[0].name, "tavro.playback");
  }
}

INSTANTIATE_TEST_SUITE_P(States, KeeperKeepAlive, ::testing::ValuesIn(keepAliveCases()),
                         [](const auto& info) { return info.param.name; });

// The record comes from the store alone. The single log line also shows that beginning a task does
// not install the keeper.
TEST_F(KeeperTest, PlayingSnapshotStoredByAnEarlierRunBeginsATask) {
  store(kSnapshotDefaultsKey, snapshotOf(1760619000000.0, 61.5, true, "t-1"));
  // Not installed: a lifecycle callback is the first to reach the keeper.
  keeper().beginKeepAliveIfPlaying("didEnterBackground");
  EXPECT_EQ(lines(), std::vector<std::string>{"background task began (didEnterBackground), id=1"});
}

// An expiry has to clear the held id, or the keeper would absorb the next begin as a repeat. Here
// task 1 expires, the id goes back to invalid, and the second playing snapshot begins task 2 with
// no lifecycle callback.
TEST_F(KeeperTest, AfterExpiryAPlayingSnapshotInTheBackgroundBeginsANewTask) {
  auto webView = installed();
  post(*webView, Value::Dictionary{{"playing", true}});
  platform::Device::shared().enterBackground();
  keeper().beginKeepAliveIfPlaying("sceneDidEnterBackground");
  platform::Device::shared().expireBackgroundTask();
  EXPECT_EQ(Access::backgroundTask(keeper()), platform::UIBackgroundTaskInvalid);

  post(*webView, Value::Dictionary{{"playing", true}, {"position", 12.0}});

  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "keeper installed; stored at=nil playing=nil pos=nil",
                         "background task began (sceneDidEnterBackground), id=1",
                         "background task expired (sceneDidEnterBackground)",
                         "background task ended (expired)",
                         "background task began (snapshotWhileBackground), id=2",
                     }));
  EXPECT_EQ(Access::backgroundTask(keeper()), 2u);
}

struct ArrivalCase {
  std::string name;
  UIApplicationState state;
  bool playing;
  // Whether the arrival alone begins a task; the test makes no begin call.
  bool begins;
};
void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

class KeeperSnapshotArrival : public KeeperTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(KeeperSnapshotArrival, BeginsOnlyForPlayingWhileNotActive) {
  const auto& c = GetParam();
  auto webView = installed();
  // Set before the post, because the keeper looks at the state when the snapshot arrives.
  setState(c.state);
  post(*webView, Value::Dictionary{{"playing", c.playing}});

  auto logged = lines();
  logged.erase(logged.begin());
  EXPECT_EQ(logged, c.begins ? std::vector<std::string>{"background task began (snapshotWhileBackground), id=1"}
                             : std::vector<std::string>{});
}

// Inactive is treated like Background: a playing snapshot begins a task in both. The prefix States
// also serves KeeperKeepAlive, which is fine because the suite name is part of the full test name.
INSTANTIATE_TEST_SUITE_P(States, KeeperSnapshotArrival,
                         ::testing::Values(ArrivalCase{"ActivePlaying", UIApplicationState::Active, true, false},
                                           ArrivalCase{"InactivePlaying", UIApplicationState::Inactive, true, true},
                                           ArrivalCase{"BackgroundPlaying", UIApplicationState::Background, true, true},
                                           ArrivalCase{"BackgroundNotPlaying", UIApplicationState::Background, false, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::testing
