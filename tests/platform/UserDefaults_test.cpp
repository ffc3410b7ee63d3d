// User defaults: exact kinds through the file, durable on every change, read
// at first use by a later process, and a bad file kept aside.
//
// Tests that need a second launch re-run this executable on the same test with
// TAVRO_TEST_PHASE naming the step and TAVRO_TEST_HOME the shared home.
#include "Foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Environment.h"
#include "Foundation/FileManager.h"
#include "tests/support/SameValue.h"
#include "tests/support/TestHome.h"

extern char** environ;

namespace platform {
namespace {
using tavro::testing::makeTemporaryDirectory;
using tavro::testing::systemLog;
using tavro::testing::TestHome;
using tavro::testing::writeFile;

bool same(const Value& a, const Value& b) { return tavro::testing::sameValue(a, b); }

// One value of every kind, and the kinds that are easy to confuse.
Value::Dictionary everyKind() {
  const double inf = std::numeric_limits<double>::infinity();
  return {
      {"true", Value(true)},
      {"false", Value(false)},
      {"one", Value(1)},
      {"zero", Value(0)},
      {"oneReal", Value(1.0)},
      {"zeroReal", Value(0.0)},
      {"negativeZero", Value(-0.0)},
      {"fraction", Value(0.1)},
      {"tiny", Value(std::numeric_limits<double>::denorm_min())},
      {"huge", Value(1e300)},
      {"nan", Value(std::numeric_limits<double>::quiet_NaN())},
      {"inf", Value(inf)},
      {"minusInf", Value(-inf)},
      {"largest", Value(std::numeric_limits<std::int64_t>::max())},
      {"smallest", Value(std::numeric_limits<std::int64_t>::min())},
      {"emptyText", Value("")},
      {"text", Value("播放 \"x\"\n")},
      {"null", Value()},
      {"emptyArray", Value(Value::Array{})},
      {"emptyDictionary", Value(Value::Dictionary{})},
      {"nested", Value(Value::Array{Value(Value::Array{Value(true), Value(1), Value(1.0)}),
                                    Value(Value::Dictionary{{"", Value("")}, {"inner", Value(Value::Dictionary{{"x", Value(-inf)}})}})})},
  };
}

std::string preferences(const std::string& home) { return home + "/Library/Preferences"; }

// name -> contents of every file in the folder.
std::map<std::string, std::string> filesIn(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    out[entry.path().filename().string()] = readFile(entry.path().string()).value_or("<unreadable>");
  return out;
}

const char* phase() { return std::getenv("TAVRO_TEST_PHASE"); }

// Runs this test again in a new process for one step; returns its exit status.
int runPhase(const std::string& step, const std::string& home) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[PATH_MAX] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  std::vector<std::string> env{"TAVRO_TEST_PHASE=" + step, "TAVRO_TEST_HOME=" + home};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TAVRO_TEST_", 11) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {self, filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A store whose one entry nests arrays `depth` deep, in the file's own tags.
std::string nestedFile(std::size_t depth) {
  std::string text = R"(["d",{"a":)";
  for (std::size_t i = 0; i < depth; ++i) text += R"(["a",[)";
  text += R"(["n"])";
  for (std::size_t i = 0; i < depth; ++i) text += "]]";
  return text + "}]";
}

// The deepest store a value may make reads back; one level more is refused.
TEST(UserDefaults, ReadsFilesNestedUpToTheLimit) {
  auto decoded = UserDefaults::decode(nestedFile(Value::kMaxNesting - 1));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(Value(*decoded).nestsWithin(Value::kMaxNesting));
  EXPECT_FALSE(Value(*decoded).nestsWithin(Value::kMaxNesting - 1));
  EXPECT_EQ(UserDefaults::decode(nestedFile(Value::kMaxNesting)), std::nullopt);
}

TEST(UserDefaults, EveryKindRoundTripsThroughTheFileEncoding) {
  auto decoded = UserDefaults::decode(UserDefaults::encode(everyKind()));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(same(Value(*decoded), Value(everyKind())));
  for (const auto& [key, value] : everyKind()) EXPECT_TRUE(same(decoded->at(key), value)) << key;
}

TEST(UserDefaults, PersistsEveryChangeAtomically) {
  TestHome home;
  auto& defaults = UserDefaults::standardUserDefaults();
  auto stored = [] { return UserDefaults::decode(readFile(UserDefaults::storePath()).value_or("")); };
  auto onlyTheStore = [&] {
    auto files = filesIn(preferences(home.home));
    return files.size() == 1 && files.count(std::filesystem::path(UserDefaults::storePath()).filename().string());
  };

  defaults.setObject(Value(true), "a");
  EXPECT_TRUE(same(Value(stored().value_or(Value::Dictionary{})), Value(Value::Dictionary{{"a", Value(true)}})));
  EXPECT_TRUE(onlyTheStore());

  defaults.setDouble(2.5, "b");
  EXPECT_TRUE(same(Value(stored().value_or(Value::Dictionary{})),
                   Value(Value::Dictionary{{"a", Value(true)}, {"b", Value(2.5)}})));

  defaults.removeObjectForKey("a");
  EXPECT_TRUE(same(Value(stored().value_or(Value::Dictionary{})), Value(Value::Dictionary{{"b", Value(2.5)}})));
  EXPECT_TRUE(onlyTheStore());
}

// Another process reading the file at any moment sees a whole store.
TEST(UserDefaults, AReaderNeverSeesAHalfWrittenFile) {
  TestHome home;
  auto& defaults = UserDefaults::standardUserDefaults();
  defaults.setObject(Value(0), "n");
  std::atomic<bool> done{false};
  int reads = 0, torn = 0;
  std::thread reader([&] {
    while (!done) {
      if (auto text = readFile(UserDefaults::storePath())) {
        ++reads;
        if (!UserDefaults::decode(*text)) ++torn;
      }
    }
  });
  const std::string bulk(64 * 1024, 'x');  // large enough that a plain rewrite would be seen half done
  for (int i = 1; i <= 200; ++i) {
    defaults.setObject(Value(bulk), "bulk");
    defaults.setObject(Value(i), "n");
  }
  done = true;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0);
}

TEST(UserDefaults, ALaterProcessReadsBackEveryKind) {
  if (const char* step = phase()) {
    configureApplication({std::getenv("TAVRO_TEST_HOME"), ""});
    auto& defaults = UserDefaults::standardUserDefaults();
    if (std::strcmp(step, "write") == 0) {
      for (const auto& [key, value] : everyKind()) defaults.setObject(value, key);
      // Ends without any clean-up: each change must already be on disk.
      ::_exit(0);
    }
    for (const auto& [key, value] : everyKind()) {
      auto read = defaults.objectForKey(key);
      ASSERT_TRUE(read) << key;
      EXPECT_TRUE(same(*read, value)) << key << ": " << read->description();
    }
    return;
  }
  auto home = makeTemporaryDirectory();
  ASSERT_EQ(runPhase("write", home), 0);
  EXPECT_EQ(filesIn(preferences(home)).size(), 1u) << "a file written aside was left behind";
  EXPECT_EQ(runPhase("read", home), 0);
  std::filesystem::remove_all(home);
}

struct BadFile {
  const char* name;
  std::string bytes;
};
void PrintTo(const BadFile& f, std::ostream* os) { *os << f.name; }

class CorruptDefaults : public ::testing::TestWithParam<BadFile> {};

TEST_P(CorruptDefaults, StartsEmptyAndKeepsTheFileAside) {
  TestHome home;
  const auto store = UserDefaults::storePath();
  const auto storeName = std::filesystem::path(store).filename().string();
  writeFile(store, GetParam().bytes);

  auto& defaults = UserDefaults::standardUserDefaults();
  EXPECT_EQ(defaults.objectForKey("a"), std::nullopt);
  defaults.setObject(Value(1), "fresh");

  auto files = filesIn(preferences(home.home));
  ASSERT_EQ(files.size(), 2u);
  ASSERT_TRUE(files.count(storeName));
  EXPECT_TRUE(same(Value(UserDefaults::decode(files[storeName]).value_or(Value::Dictionary{})),
                   Value(Value::Dictionary{{"fresh", Value(1)}})));
  files.erase(storeName);
  const auto& [asideName, asideBytes] = *files.begin();
  EXPECT_EQ(asideBytes, GetParam().bytes);

  auto log = systemLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(asideName), std::string::npos) << log[0];
}

INSTANTIATE_TEST_SUITE_P(Files, CorruptDefaults,
                         ::testing::Values(BadFile{"notJson", "not json at all"}, BadFile{"truncated", R"(["d",{"a":["i",1])"},
                                           BadFile{"untagged", R"({"a":1})"}, BadFile{"notADictionary", R"(["i",1])"},
                                           BadFile{"unknownTag", R"(["d",{"a":["q",1]}])"},
                                           BadFile{"wrongPayload", R"(["d",{"a":["b",1]}])"}, BadFile{"empty", ""},
                                           BadFile{"binary", "\xff\xfe"}, BadFile{"nestedTooDeep", nestedFile(100000)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Leftovers of a process killed in the middle of a write go at the next start.
TEST(UserDefaults, RemovesTemporaryFilesLeftByAKilledWriter) {
  TestHome home;
  const auto store = UserDefaults::storePath();
  writeFile(store, UserDefaults::encode({{"a", Value(1)}}));
  writeFile(store + ".tmp-4242", "half a store");
  writeFile(store + ".tmp-Xy12Zq", "");
  writeFile(preferences(home.home) + "/other.tmp-1", "not ours");

  EXPECT_EQ(UserDefaults::standardUserDefaults().objectForKey("a"), Value(1));
  auto files = filesIn(preferences(home.home));
  EXPECT_EQ(files.size(), 2u);
  EXPECT_TRUE(files.count("standard-defaults.json"));
  EXPECT_TRUE(files.count("other.tmp-1"));
}

// A write that cannot happen says so once, keeps the change in memory, and the
// next change that can be written writes it too.
TEST(UserDefaults, AFailedWriteIsLoggedAndMadeGoodByTheNextChange) {
  TestHome home;
  auto& defaults = UserDefaults::standardUserDefaults();
  const auto folder = preferences(home.home);
  // A file where the folder should be: no write can succeed, even for root.
  std::filesystem::remove_all(folder);
  writeFile(folder, "in the way");

  defaults.setObject(Value(1), "a");
  EXPECT_EQ(defaults.objectForKey("a"), Value(1));
  auto log = systemLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Tavro: user defaults could not be written (", 0), 0u) << log[0];

  std::filesystem::remove(folder);
  defaults.setObject(Value(2), "b");
  EXPECT_EQ(systemLog().size(), 1u);
  EXPECT_EQ(UserDefaults::decode(readFile(UserDefaults::storePath()).value_or("")),
            (Value::Dictionary{{"a", Value(1)}, {"b", Value(2)}}));
  EXPECT_EQ(filesIn(folder).size(), 1u);
}

// A value that could not be read back at the next start is not stored.
TEST(UserDefaults, RefusesAValueNestedTooDeepToReadBack) {
  TestHome home;
  auto& defaults = UserDefaults::standardUserDefaults();
  auto deep = [](std::size_t depth) {
    Value v;
    for (std::size_t i = 0; i < depth; ++i) v = Value(Value::Array{std::move(v)});
    return v;
  };
  defaults.setObject(deep(Value::kMaxNesting - 1), "deepest");
  defaults.setObject(deep(Value::kMaxNesting), "tooDeep");
  EXPECT_TRUE(defaults.objectForKey("deepest"));
  EXPECT_FALSE(defaults.objectForKey("tooDeep"));
  auto decoded = UserDefaults::decode(readFile(UserDefaults::storePath()).value_or(""));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 1u);
  EXPECT_EQ(systemLog(), std::vector<std::string>{"Tavro: user defaults refused a value nested too deep for key tooDeep"});
}

// Two launches in the same second, each finding a bad file: both are kept.
TEST(UserDefaults, KeepsEveryBadFileAside) {
  if (phase()) {
    Clock::useVirtualClock(tavro::testing::kTestStartTime);
    configureApplication({std::getenv("TAVRO_TEST_HOME"), ""});
    EXPECT_EQ(UserDefaults::standardUserDefaults().objectForKey("a"), std::nullopt);
    return;
  }
  auto home = makeTemporaryDirectory();
  const auto store = preferences(home) + "/standard-defaults.json";
  writeFile(store, "first bad file");
  ASSERT_EQ(runPhase("open", home), 0);
  writeFile(store, "second bad file");
  ASSERT_EQ(runPhase("open", home), 0);

  std::multiset<std::string> kept;
  for (const auto& [name, bytes] : filesIn(preferences(home))) kept.insert(bytes);
  EXPECT_EQ(kept, (std::multiset<std::string>{"first bad file", "second bad file"}));
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace platform
