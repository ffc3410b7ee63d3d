/*
 * Drives the process-wide memory probe on a simulated run loop and device, and compares the lines
 * it writes to the memory log with patterns, since the real figures vary from run to run. The
 * later tests feed the parsing functions behind those figures fixed kernel texts and a made-up
 * cgroup tree, where exact results can be expected. The last test joins the two: it reads the
 * kernel's files through separate helper code and requires a real sample to agree. Time moves only
 * through advance(), so tick counts are exact.
 */
#include "App/memory/TavroMemoryProbe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <regex>
#include <sstream>

#include "App/diagnostics/DiagnosticLog.h"
#include "Darwin/Memory.h"
#include "Device/Device.h"
#include "Device/SimulatedFailures.h"
#include "Foundation/FileManager.h"
#include "Foundation/RunLoop.h"
#include "Foundation/UserDefaults.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {
using namespace platform;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Only digits are accepted, so a failed footprint query, which is written as -1, does not match
// this pattern.
const char* kFigures = " phys=[0-9]+MB available=[0-9]+MB";

// The reason goes into the pattern unescaped, which works because the reasons used here hold only
// letters and hyphens.
std::string memLine(const std::string& reason) { return "mem " + reason + kFigures; }

// Members are initialised in order of declaration, so the test home is in place before the shared
// probe is first asked for.
class MemoryProbeTest : public ::testing::Test {
 protected:
  testing::TestHome home;
  TavroMemoryProbe& probe = *TavroMemoryProbe::shared();
  std::vector<std::string> lines() const { return home.logMessages(kMemoryLogFile); }
};

TEST_F(MemoryProbeTest, ModeLineSaysWhetherTheExtrasAreOn) {
  probe.recordMode(true);
  probe.recordMode(false);
  EXPECT_THAT(lines(), ElementsAre("mode nativeExtras=ON", "mode nativeExtras=OFF (TAVRO_NO_NATIVE=1)"));
}

TEST_F(MemoryProbeTest, StartsOncePerProcessAndTicksEveryTenSeconds) {
  probe.recordMode(true);
  probe.start();
  RunLoop::main().advance(5);
  // A second scene connection.
  probe.recordMode(false);
  // The second start must leave the running timer alone. Ticks then fall at 10, 20 and 30 s,
  // giving none by 9.9 s and three by 30 s; a timer restarted at 5 s would tick only at 15 and 25
  // s.
  probe.start();
  RunLoop::main().advance(4.9);
  EXPECT_THAT(lines(), ElementsAre("mode nativeExtras=ON", MatchesRegex(memLine("start")), "mode nativeExtras=OFF (TAVRO_NO_NATIVE=1)"));
  RunLoop::main().advance(20.1);
  EXPECT_THAT(lines(), ElementsAre("mode nativeExtras=ON", MatchesRegex(memLine("start")),
                                   "mode nativeExtras=OFF (TAVRO_NO_NATIVE=1)", MatchesRegex(memLine("tick")),
                                   MatchesRegex(memLine("tick")), MatchesRegex(memLine("tick"))));
  EXPECT_NE(probe.timer, nullptr);
  EXPECT_EQ(RunLoop::main().timerCount(), 1u);
}

TEST_F(MemoryProbeTest, MemoryWarningWritesOneLineEachOnceStarted) {
  Device::shared().memoryWarning();  // not started: nobody listens yet
  probe.start();
  Device::shared().memoryWarning();
  Device::shared().memoryWarning();
  EXPECT_THAT(lines(), ElementsAre(MatchesRegex(memLine("start")), MatchesRegex(memLine("MEMORY-WARNING")),
                                   MatchesRegex(memLine("MEMORY-WARNING"))));
}

// The failing query affects only its own figure: available is still a number. The second sample
// shows that the failure is not remembered once the query works again.
TEST_F(MemoryProbeTest, FailedFootprintQueryWritesMinusOne) {
  SimulatedFailures::setFootprintQueryFails(true);
  probe.sample("webContentTerminated");
  SimulatedFailures::setFootprintQueryFails(false);
  probe.sample("webContentTerminated");
  EXPECT_THAT(lines(), ElementsAre(MatchesRegex("mem webContentTerminated phys=-1MB available=[0-9]+MB"),
                                   MatchesRegex("mem webContentTerminated phys=[0-9]+MB available=[0-9]+MB")));
}

// What "tavro.memprobe" may hold, and whether the probe then runs.
struct SwitchCase {
  const char* name;
  // No value means the key is never written, which is a different case from storing a null Value.
  std::optional<Value> stored;
  bool runs;
};

void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }

class MemoryProbeSwitchTest : public MemoryProbeTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(MemoryProbeSwitchTest, OnlyFalseOrZeroTurnsSamplingOff) {
  // The switch has to be stored before start(), which is where it is read.
  if (GetParam().stored) UserDefaults::standardUserDefaults().setObject(*GetParam().stored, kMemoryProbeSwitchKey);
  probe.recordMode(true);
  probe.start();
  Device::shared().memoryWarning();
  // With a 10 s period, 25 s covers the ticks at 10 and 20 s.
  RunLoop::main().advance(25);
  probe.sample("webContentTerminated");
  if (GetParam().runs) {
    EXPECT_THAT(lines(), ElementsAre("mode nativeExtras=ON", MatchesRegex(memLine("start")),
                                     MatchesRegex(memLine("MEMORY-WARNING")), MatchesRegex(memLine("tick")),
                                     MatchesRegex(memLine("tick")), MatchesRegex(memLine("webContentTerminated"))));
    EXPECT_NE(probe.timer, nullptr);
  } else {
    // The switch holds back the start line, the warning line and the ticks. The mode line and a
    // direct call to sample() are written regardless.
    EXPECT_THAT(lines(), ElementsAre("mode nativeExtras=ON", MatchesRegex(memLine("webContentTerminated"))));
    EXPECT_EQ(probe.timer, nullptr);
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
  }
  // The switch is only read, never written.
  EXPECT_EQ(UserDefaults::standardUserDefaults().objectForKey(kMemoryProbeSwitchKey), GetParam().stored);
}

// Only a stored false or a number equal to zero, negative zero included, turns sampling off. Text
// such as "false" or "0" is not converted, and a null or a container leaves the probe on. The case
// names become part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    StoredValues, MemoryProbeSwitchTest,
    ::testing::Values(SwitchCase{"Absent", std::nullopt, true}, SwitchCase{"False", Value(false), false},
                      SwitchCase{"True", Value(true), true}, SwitchCase{"IntegerZero", Value(0), false},
                      SwitchCase{"RealZero", Value(0.0), false}, SwitchCase{"NegativeZero", Value(-0.0), false},
                      SwitchCase{"IntegerOne", Value(1), true}, SwitchCase{"RealFraction", Value(0.5), true},
                      SwitchCase{"TextFalse", Value("false"), true}, SwitchCase{"TextZero", Value("0"), true},
                      SwitchCase{"EmptyArray", Value(Value::Array{}), true},
                      SwitchCase{"Dictionary", Value(Value::Dictionary{{"enabled", Value(false)}}), true},
                      SwitchCase{"Null", Value(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryProbeTest, SwitchComesFromThePersistedDefaultsAndIsReadAgainAtEachStart) {
  // Left by an earlier run, before anything in this process touched the defaults.
  testing::writeFile(UserDefaults::storePath(), UserDefaults::encode({{kMemoryProbeSwitchKey, Value(false)}}));
  // A start that the switch turns down must not use up the one start per process, or the second
  // start below would write nothing.
  probe.start();
  RunLoop::main().advance(10);
  EXPECT_THAT(lines(), ::testing::IsEmpty());

  UserDefaults::standardUserDefaults().setObject(Value(true), kMemoryProbeSwitchKey);
  probe.start();
  RunLoop::main().advance(10);
  EXPECT_THAT(lines(), ElementsAre(MatchesRegex(memLine("start")), MatchesRegex(memLine("tick"))));
}

// The kernel's texts, as the two queries read them.
TEST(MemoryFiguresTest, FootprintIsResidentAnonymousPlusShared) {
  // 2048 kB anonymous plus 1024 kB shared gives 3072 kB, returned in bytes. VmRSS and RssFile are
  // present to show that they are not counted.
  EXPECT_EQ(MemoryFigures::footprintFromStatus("Name:\ttavro\nVmRSS:\t  9000 kB\nRssAnon:\t    2048 kB\n"
                                               "RssFile:\t  6000 kB\nRssShmem:\t  1024 kB\n"),
            std::uint64_t{3072} * 1024);
  // A missing field or one without a number makes the whole result empty; a partial sum is never
  // reported.
  EXPECT_EQ(MemoryFigures::footprintFromStatus("RssAnon:\t2048 kB\n"), std::nullopt);
  EXPECT_EQ(MemoryFigures::footprintFromStatus("RssAnon:\tlots\nRssShmem:\t0 kB\n"), std::nullopt);
}

// Zero stands both for no limit and for no room left, while an empty result means a text could not
// be read as a number. In the third case 1073741824 - 73741824 = 1000000000; in the fourth the
// usage exceeds the limit, and the result stays at 0 where an unsigned subtraction would wrap
// round.
TEST(MemoryFiguresTest, AvailableIsLimitMinusUsageAndZeroWithoutALimit) {
  struct Case {
    const char* limit;
    const char* usage;
    std::optional<std::uint64_t> available;
  } cases[] = {
      {"max\n", "123456\n", 0},                        // v2 without a limit
      {"9223372036854771712\n", "838950912\n", 0},     // v1 without a limit
      {"1073741824\n", "73741824\n", 1000000000},      // v2 or v1 with one
      {"1048576\n", "2097152\n", 0},                   // over the limit
      {"", "1\n", std::nullopt},
      {"1048576\n", "-\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + " / " + c.usage);
    EXPECT_EQ(MemoryFigures::availableFromLimit(c.limit, c.usage), c.available);
  }
}

// Builds a small cgroup tree in a temporary directory that stands in for the system's mount point.
// Each files() call writes the limit and usage files of one group, with dir starting with a slash
// and relative to root.
class CgroupTreeTest : public ::testing::Test {
 protected:
  std::string root = testing::makeTemporaryDirectory("tavro-cgroup");
  void files(const std::string& dir, const std::string& limitFile, const std::string& limit,
             const std::string& usageFile, const std::string& usage) {
    testing::writeFile(root + dir + "/" + limitFile, limit + "\n");
    testing::writeFile(root + dir + "/" + usageFile, usage + "\n");
  }
};

TEST_F(CgroupTreeTest, TheTightestLimitOnTheWayUpCounts) {
  // v2: the process's own cgroup has no limit, its parent has one.
  files("/app.slice", "memory.max", "104857600", "memory.current", "52428800");
  files("/app.slice/tavro.service", "memory.max", "max", "memory.current", "20971520");
  // The parent leaves 104857600 - 52428800 = 52428800 bytes, and the child's "max" must not hide
  // that.
  EXPECT_EQ(MemoryFigures::availableFromCgroups("0::/app.slice/tavro.service\n", root), 52428800u);

  // v1: the own limit is tighter than the parent's.
  files("/memory/box", "memory.limit_in_bytes", "104857600", "memory.usage_in_bytes", "10485760");
  files("/memory/box/job", "memory.limit_in_bytes", "31457280", "memory.usage_in_bytes", "10485760");
  // The memory line's path is looked up below root/memory. The job leaves 31457280 - 10485760 =
  // 20971520 bytes and its parent 94371840, so the smaller room wins; the cpuset line plays no
  // part.
  EXPECT_EQ(MemoryFigures::availableFromCgroups("4:memory:/box/job\n3:cpuset:/\n", root), 20971520u);
}

TEST_F(CgroupTreeTest, NoLimitAnywhereGivesZero) {
  files("/memory", "memory.limit_in_bytes", "9223372036854771712", "memory.usage_in_bytes", "838950912");
  files("/memory/job", "memory.limit_in_bytes", "9223372036854771712", "memory.usage_in_bytes", "6041600");
  EXPECT_EQ(MemoryFigures::availableFromCgroups("9:name=systemd:/\n4:memory:/job\n0::/\n", root), 0u);
  // A path with no files behind it, or no cgroup line at all, counts as having no limit and gives
  // 0, not an empty result.
  EXPECT_EQ(MemoryFigures::availableFromCgroups("0::/missing/path\n", root), 0u);
  EXPECT_EQ(MemoryFigures::availableFromCgroups("", root), 0u);
}

// The kernel's own figures for this process, read without the platform code.
std::uint64_t statusKiB(const std::string& field) {
  std::istringstream in(*readFile("/proc/self/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  ADD_FAILURE() << field << " missing from /proc/self/status";
  return 0;
}

// Adds before rounding down to whole MB: 2048 + 1024 KiB is 3145728 bytes, and shifting right by
// 20 gives 3.
std::int64_t kernelFootprintMB() { return static_cast<std::int64_t>((statusKiB("RssAnon") + statusKiB("RssShmem")) * 1024 >> 20); }

// Room left under the tightest limit of the memory cgroup and its ancestors,
// in MB; nothing when no limit applies.
std::optional<std::int64_t> kernelAvailableMB() {
  std::optional<std::int64_t> tightest;
  std::istringstream in(*readFile("/proc/self/cgroup"));
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    std::string base, limitFile, usageFile;
    if (std::regex_match(line, m, std::regex("0::(/.*)"))) {
      base = "/sys/fs/cgroup", limitFile = "memory.max", usageFile = "memory.current";
    } else if (std::regex_match(line, m, std::regex("[0-9]+:(?:[^:]*,)?memory(?:,[^:]*)?:(/.*)"))) {
      base = "/sys/fs/cgroup/memory", limitFile = "memory.limit_in_bytes", usageFile = "memory.usage_in_bytes";
    } else {
      continue;
    }
    // Walks from the process's group up to the root: "/box/job", then "/box", then "/". The lower
    // bound of 1 keeps the leading slash, so the path never becomes empty and the loop ends at
    // "/".
    for (std::string path = m[1]; ; path = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1))) {
      auto limit = readFile(base + path + "/" + limitFile);
      auto usage = readFile(base + path + "/" + usageFile);
      // The test for "max" must come before std::stoull, which throws on text without digits.
      // Limits of 2^62 and above are the huge values that v1 shows when no limit is set.
      if (limit && usage && limit->rfind("max", 0) != 0 && std::stoull(*limit) < (std::uint64_t{1} << 62)) {
        auto l = std::stoull(*limit), u = std::stoull(*usage);
        std::int64_t room = static_cast<std::int64_t>((l > u ? l - u : 0) >> 20);
        tightest = tightest ? std::min(*tightest, room) : room;
      }
      if (path == "/") break;
    }
  }
  return tightest;
}

TEST_F(MemoryProbeTest, SampleAgreesWithTheKernelFiguresForThisProcess) {
  // 64 MB of touched memory, so the footprint is well above rounding.
  std::vector<char> ballast(64u << 20, 1);
  // The figures can move while the test runs, so the kernel is read on both sides of the sample.
  // The sample must lie between the two readings, give or take 1 MB.
  auto physBefore = kernelFootprintMB();
  auto availableBefore = kernelAvailableMB();
  probe.sample("check");
  auto physAfter = kernelFootprintMB();
  auto availableAfter = kernelAvailableMB();

  auto written = lines();
  ASSERT_EQ(written.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(written[0], m, std::regex("mem check phys=([0-9]+)MB available=([0-9]+)MB")));
  auto phys = std::stoll(m[1]);
  auto available = std::stoll(m[2]);
  EXPECT_GE(phys, 64);
  EXPECT_GE(phys, std::min(physBefore, physAfter) - 1);
  EXPECT_LE(phys, std::max(physBefore, physAfter) + 1);
  ASSERT_EQ(availableBefore.has_value(), availableAfter.has_value());
  if (!availableBefore) {
    EXPECT_EQ(available, 0) << "no memory limit applies to this process";
  } else {
    EXPECT_GE(available, std::min(*availableBefore, *availableAfter) - 1);
    EXPECT_LE(available, std::max(*availableBefore, *availableAfter) + 1);
  }
}

}  // namespace
}  // namespace tavro
