// NotificationCenter: observers by name with an optional sender filter,
// delivered synchronously on the posting thread.
#include "Foundation/NotificationCenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {
using ::testing::ElementsAre;

// Registers observers that write into a test's local variables, posts notifications, and compares
// what arrived, in which order and on which thread. All tests work on the same default center, so
// each uses notification names that the others do not post.
TEST(NotificationCenter, FiltersByNameAndSender) {
  auto& center = NotificationCenter::defaultCenter();
  int senderOne = 0, senderTwo = 0;
  std::vector<std::string> got;
  // The tag is captured by value because the parameters of observe are gone by the time a
  // notification is posted; got is the test's own vector and is shared by reference.
  auto observe = [&](const char* name, const void* sender, const char* tag) {
    center.addObserver(name, sender, [&got, tag](const Notification&) { got.push_back(tag); });
  };
  observe("A", nullptr, "A:any");
  observe("A", &senderOne, "A:one");
  observe("A", &senderTwo, "A:two");
  observe("B", nullptr, "B:any");

  // A null sender means different things on the two sides: an observer registered with null hears
  // every sender, but a post with null reaches only such observers, hence just "A:any". Names
  // match by case, so "a" reaches nobody.
  struct Case {
    const char* name;
    const void* sender;
    std::vector<std::string> delivered;
  };
  for (const auto& c : {Case{"A", &senderOne, {"A:any", "A:one"}}, Case{"A", &senderTwo, {"A:any", "A:two"}},
                        Case{"A", nullptr, {"A:any"}}, Case{"B", &senderOne, {"B:any"}}, Case{"C", nullptr, {}},
                        Case{"a", nullptr, {}}}) {
    got.clear();
    center.post({c.name, c.sender, std::nullopt});
    // Comparing whole vectors also fixes the order of delivery, which is the order of
    // registration.
    EXPECT_EQ(got, c.delivered) << c.name;
  }
}

TEST(NotificationCenter, DeliversOnThePostingThreadBeforePostReturns) {
  auto& center = NotificationCenter::defaultCenter();
  std::thread::id deliveredOn;
  std::optional<Value::Dictionary> info;
  center.addObserver("Ping", nullptr, [&](const Notification& n) {
    deliveredOn = std::this_thread::get_id();
    info = n.userInfo;
  });
  std::thread::id postedOn;
  bool deliveredBeforeReturn = false;
  // Posting from a second thread is what tells the posting thread apart from the one that
  // registered the observer.
  std::thread poster([&] {
    postedOn = std::this_thread::get_id();
    center.post({"Ping", nullptr, Value::Dictionary{{"type", Value(1)}}});
    // Read on the posting thread right after post(), so it is true only if the observer has
    // already run.
    deliveredBeforeReturn = info.has_value();
  });
  // The variables are plain ones without a lock; the join makes the poster's writes visible before
  // they are read below.
  poster.join();
  EXPECT_TRUE(deliveredBeforeReturn);
  EXPECT_EQ(deliveredOn, postedOn);
  EXPECT_EQ(info, (Value::Dictionary{{"type", Value(1)}}));
}

// An observer may post and observe from inside a delivery; an observer added
// then hears only later posts.
TEST(NotificationCenter, AllowsPostingAndObservingFromAnObserver) {
  auto& center = NotificationCenter::defaultCenter();
  std::vector<std::string> got;
  center.addObserver("Outer", nullptr, [&](const Notification&) {
    got.push_back("outer");
    center.addObserver("Outer", nullptr, [&](const Notification&) { got.push_back("added"); });
    center.post({"Inner", nullptr, std::nullopt});
  });
  center.addObserver("Inner", nullptr, [&](const Notification&) { got.push_back("inner"); });

  // The post runs "outer", which adds an observer and posts "Inner"; that nested delivery finishes
  // before the outer one goes on. "added" must stay out of the list although its name is the one
  // being delivered.
  center.post({"Outer", nullptr, std::nullopt});
  EXPECT_THAT(got, ElementsAre("outer", "inner"));
}

}  // namespace
}  // namespace platform
