// Posting from other threads: notifications delivered on the posting threads
// while the main thread adds observers, and blocks sent to the main queue
// while the main run loop sleeps and runs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/NSLog.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/RunLoop.h"
#include "tests/support/TestHome.h"

namespace platform {
namespace {
using tavro::testing::TestHome;

constexpr int kThreads = 6;
constexpr int kPosts = 200;

TEST(CrossThreadPosting, NotificationsFromManyThreadsWhileObserversAreAdded) {
  auto& center = NotificationCenter::defaultCenter();
  std::atomic<int> first{0}, later{0};
  center.addObserver("Tick", nullptr, [&](const Notification& n) {
    if (n.userInfo && n.userInfo->count("n")) ++first;
  });
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kPosts; ++i) center.post({"Tick", nullptr, Value::Dictionary{{"n", Value(i)}}});
    });
  go = true;
  for (int i = 0; i < 50; ++i) center.addObserver("Tick", nullptr, [&](const Notification&) { ++later; });
  for (auto& p : posters) p.join();
  EXPECT_EQ(first, kThreads * kPosts);
  // Every observer added during the storm is registered.
  const int before = later;
  center.post({"Tick", nullptr, std::nullopt});
  EXPECT_EQ(later - before, 50);
}

// The main thread sleeps in run(); blocks posted from other threads (directly,
// or by an observer on the posting thread) wake it and run there, each once.
TEST(CrossThreadPosting, MainQueueBlocksFromManyThreadsReachTheRunningLoop) {
  TestHome home;
  const auto mainId = std::this_thread::get_id();
  auto& center = NotificationCenter::defaultCenter();
  int ran = 0;  // main thread only
  bool allOnMain = true;
  const int expected = 2 * kThreads * kPosts;
  auto onMain = [&] {
    allOnMain = allOnMain && std::this_thread::get_id() == mainId;
    if (++ran == expected) RunLoop::main().stop();
  };
  center.addObserver("Route", nullptr, [&](const Notification&) { DispatchQueue::main().async(onMain); });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) {
        DispatchQueue::main().async(onMain);
        center.post({"Route", nullptr, std::nullopt});
      }
    });
  RunLoop::main().run();
  for (auto& p : posters) p.join();
  RunLoop::main().drain();
  EXPECT_EQ(ran, expected);
  EXPECT_TRUE(allOnMain);
}

TEST(CrossThreadPosting, SystemLogKeepsEveryLineFromEveryThread) {
  SystemLog::startCaptureForTesting();
  std::vector<std::thread> loggers;
  for (int t = 0; t < kThreads; ++t)
    loggers.emplace_back([t] {
      for (int i = 0; i < 50; ++i) NSLog("Tavro: thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& l : loggers) l.join();
  EXPECT_EQ(SystemLog::capturedForTesting().size(), std::size_t(kThreads * 50));
}

}  // namespace
}  // namespace platform
