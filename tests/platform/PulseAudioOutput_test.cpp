// The audio session's output on the desktop, against a PulseAudio server of
// the test's own: route changes and resets are posted on libpulse's thread,
// and the session can play only while the server is there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "AVFoundation/AVAudioSession.h"
#include "DesktopServices/PulseAudioOutput.h"
#include "Foundation/NSLog.h"
#include "Foundation/NotificationCenter.h"
#include "tests/support/HangingUpSocket.h"
#include "tests/support/HostProcess.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestHome.h"

namespace platform {
namespace {
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tavro::testing::eventually;
using tavro::testing::HangingUpSocket;
using tavro::testing::SoundServer;

// Every audio-session notification, as "route 2" or "reset", and whether all
// came from the shared session on a thread other than this one.
struct Posted {
  Posted() {
    auto& center = NotificationCenter::defaultCenter();
    auto* session = &AVAudioSession::sharedInstance();
    center.addObserver(AVAudioSessionRouteChangeNotification, session, [this](const Notification& n) {
      record("route " + n.userInfo->at(AVAudioSessionRouteChangeReasonKey).description());
    });
    center.addObserver(AVAudioSessionMediaServicesWereResetNotification, session,
                       [this](const Notification&) { record("reset"); });
  }
  void record(const std::string& what) {
    std::lock_guard lock(mutex);
    seen.push_back(what);
    offMain = offMain && std::this_thread::get_id() != test;
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::vector<std::string> seen;
  bool offMain = true;
  const std::thread::id test = std::this_thread::get_id();
};

std::optional<std::string> sessionError() {
  auto error = AVAudioSession::sharedInstance().setCategory(AVAudioSessionCategoryPlayback, AVAudioSessionModeDefault, 0);
  return error ? std::optional(error->localizedDescription) : std::nullopt;
}

double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class PulseAudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.ok()) GTEST_SKIP() << "no PulseAudio server could be started here";
    ::setenv("PULSE_SERVER", server.address().c_str(), 1);
  }
  tavro::testing::TestHome home{"", false};
  SoundServer server;
};

TEST_F(PulseAudioOutputTest, TheDeviceInUseGoingAwayAndNewDevicesAreRouteChanges) {
  Posted posted;
  PulseAudioOutput output;
  AVAudioSession::sharedInstance().setOutputCheck([&] { return output.available(); });
  EXPECT_EQ(sessionError(), std::nullopt);

  int dock = server.loadSink("dock");
  ASSERT_GE(dock, 0);
  ASSERT_TRUE(eventually([&] { return posted.snapshot().size() == 1; }, 10));
  ASSERT_TRUE(server.unloadModule(dock));  // not in use: nothing
  ASSERT_TRUE(server.unloadModule(server.headphonesModule()));
  ASSERT_TRUE(eventually([&] { return posted.snapshot().size() >= 2; }, 10));
  EXPECT_THAT(posted.snapshot(), ElementsAre("route 1", "route 2"));
  EXPECT_TRUE(posted.offMain);
  AVAudioSession::sharedInstance().setOutputCheck(nullptr);
}

TEST_F(PulseAudioOutputTest, ARestartedServerResetsMediaServicesWithoutBusyWaitingMeanwhile) {
  Posted posted;
  PulseAudioOutput output;
  AVAudioSession::sharedInstance().setOutputCheck([&] { return output.available(); });
  ASSERT_EQ(sessionError(), std::nullopt);

  server.stop();
  {
    // Where the server listened, a socket that hangs up on every client
    // counts the attempts to reach it again.
    HangingUpSocket gone(server.socketPath());
    ASSERT_TRUE(gone.ok());
    ASSERT_TRUE(eventually([] { return sessionError().has_value(); }, 10));
    EXPECT_THAT(*sessionError(), HasSubstr("no sound server: "));
    double cpu = processCpuSeconds(), from = HangingUpSocket::now();
    ASSERT_TRUE(eventually([&] { return gone.attempts(from).size() >= 3; }, 20))
        << gone.attempts(from).size() << " attempts to reach the server again";
    EXPECT_LT(processCpuSeconds() - cpu, 0.5) << "trying again should sleep between attempts";
    // The first wait is 0.25 s and each one after is twice as long, up to the
    // longest: whichever attempts these are, the n-th wait here is at least
    // the n-th of that series (less a little, as the output's timer and this
    // clock are not one clock).
    auto at = gone.attempts(from);
    double wait = 0.25;
    for (std::size_t n = 1; n < at.size(); ++n) {
      wait = std::min(wait * 2, PulseAudioOutput::kLongestRetryDelay);
      EXPECT_GE(at[n] - at[n - 1], wait - 0.01) << "wait " << n;
    }
    EXPECT_THAT(posted.snapshot(), IsEmpty()) << "posted while the server was away";
  }

  ASSERT_TRUE(server.restart());
  ASSERT_TRUE(eventually([&] { return !posted.snapshot().empty(); }, PulseAudioOutput::kLongestRetryDelay + 5));
  EXPECT_THAT(posted.snapshot(), ElementsAre("reset"));
  EXPECT_TRUE(posted.offMain);
  EXPECT_EQ(sessionError(), std::nullopt);
  auto log = SystemLog::capturedForTesting();
  EXPECT_EQ(tavro::testing::countWithPrefix(log, "Tavro: audio: lost the sound server ("), 1u);
  EXPECT_EQ(tavro::testing::countWithPrefix(log, "Tavro: audio: the sound server is back"), 1u);
  AVAudioSession::sharedInstance().setOutputCheck(nullptr);
}

TEST(PulseAudioOutput, WithoutAServerTheSessionFailsWithAClearDescription) {
  tavro::testing::TestHome home{"", false};
  auto missing = tavro::testing::makeTemporaryDirectory("tavro-no-pulse") + "/native";
  ::setenv("PULSE_SERVER", ("unix:" + missing).c_str(), 1);
  PulseAudioOutput output;
  AVAudioSession::sharedInstance().setOutputCheck([&] { return output.available(); });
  auto error = sessionError();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "The operation couldn’t be completed. (no sound server: Connection refused)");
  // What the device is told to simulate comes first.
  AVAudioSession::sharedInstance().setFailure("simulated");
  EXPECT_EQ(sessionError(), "simulated");
  AVAudioSession::sharedInstance().setFailure(std::nullopt);
  EXPECT_EQ(tavro::testing::countWithPrefix(SystemLog::capturedForTesting(), "Tavro: audio: no sound server (Connection refused)"),
            1u);
  AVAudioSession::sharedInstance().setOutputCheck(nullptr);
}

}  // namespace
}  // namespace platform
