/*
 * Checks that appendDiagnosticLine() stamps a message, appends it to the named file in the test
 * home's Documents folder and mirrors it, without the stamp, to the system log. Time comes from
 * the test run loop, so stamps are exact and move only when a test advances it. Further tests
 * cover a missing folder, many threads on one file, and paths occupied by something other than a
 * regular file. The last one compares the list of log files with the README.
 */
#include "App/diagnostics/DiagnosticLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/RunLoop.h"
#include "tests/support/TestHome.h"

namespace tavro {
namespace {

using testing::TestHome;

TEST(DiagnosticLog, FirstCallCreatesTheFileWithOneLineAndMirrorsIt) {
  TestHome home;
  appendDiagnosticLine(kNodeLogFile, "hello");
  EXPECT_EQ(testing::readLines(home.logPath(kNodeLogFile)),
            std::vector<std::string>{"[2026-10-16 13:05:09 +0000] hello"});
  EXPECT_EQ(testing::systemLog(), std::vector<std::string>{"Tavro: hello"});
}

TEST(DiagnosticLog, LinesAppendInOrderWithTheirOwnTimeStamps) {
  TestHome home;
  appendDiagnosticLine(kPlaybackLogFile, "first");
  // From 13:05:09 this leads to 13:06:10.5, and the stamp drops the half second.
  platform::RunLoop::main().advance(61.5);
  appendDiagnosticLine(kPlaybackLogFile, "");
  // Percent signs must come through untouched, which fails if the message is ever used as a format
  // string.
  appendDiagnosticLine(kPlaybackLogFile, "100%s done %@ %d");
  EXPECT_EQ(home.logLines(kPlaybackLogFile),
            (std::vector<std::string>{"[2026-10-16 13:05:09 +0000] first", "[2026-10-16 13:06:10 +0000] ",
                                      "[2026-10-16 13:06:10 +0000] 100%s done %@ %d"}));
  EXPECT_EQ(testing::systemLog().back(), "Tavro: 100%s done %@ %d");
}

TEST(DiagnosticLog, AMultiLineMessageIsWrittenAsGiven) {
  TestHome home;
  appendDiagnosticLine(kMemoryLogFile, "a\nb");
  // The stamp belongs to the message, not to the line, so the second line has none.
  EXPECT_EQ(home.logLines(kMemoryLogFile), (std::vector<std::string>{"[2026-10-16 13:05:09 +0000] a", "b"}));
}

TEST(DiagnosticLog, WithoutDocumentsOnlyTheSystemLogIsWritten) {
  TestHome home;
  ASSERT_EQ(::rmdir(home.documents().c_str()), 0);
  appendDiagnosticLine(kBackGuardLogFile, "nowhere");
  EXPECT_EQ(testing::systemLog(), std::vector<std::string>{"Tavro: nowhere"});
  struct stat st {};
  // Logging must not bring the removed folder back.
  EXPECT_NE(::stat(home.documents().c_str(), &st), 0);
}

TEST(DiagnosticLog, EachWriterKeepsToItsOwnFile) {
  TestHome home;
  // All files are written before the first is read, so a line that strayed into another file shows
  // up there as an extra one.
  for (const std::string file : kDiagnosticLogFiles) appendDiagnosticLine(file, "line for " + file);
  for (const std::string file : kDiagnosticLogFiles)
    EXPECT_EQ(home.logMessages(file), std::vector<std::string>{"line for " + file});
}

// Several threads writing one file, the file's creation included: every line
// must arrive whole, none lost.
TEST(DiagnosticLog, ConcurrentWritersNeverTearOrLoseALine) {
  TestHome home;
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      // The 200 repeated letters differ per thread, 'a' to 'h', so pieces of two lines run
      // together cannot equal an expected line.
      for (int i = 0; i < kLines; ++i)
        appendDiagnosticLine(kPlaybackLogFile, "writer " + std::to_string(t) + " line " + std::to_string(i) +
                                                   " " + std::string(200, char('a' + t)));
    });
  for (auto& w : writers) w.join();
  auto messages = home.logMessages(kPlaybackLogFile);
  // 8 × 400 gives 3200 lines. The count catches lost or extra lines; the set below catches damaged
  // ones and a duplicate that hides a loss.
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kLines));
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      expected.insert("writer " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(200, char('a' + t)));
  EXPECT_EQ(std::set<std::string>(messages.begin(), messages.end()), expected);
}

// Something that is not a regular file where a log should be is left alone,
// at once (a FIFO with no reader would block an ordinary open for ever);
// the line still reaches the system log.
TEST(DiagnosticLog, APathThatIsNotARegularFileIsNotWrittenAndNeverBlocks) {
  TestHome home;
  const std::string target = home.home + "/elsewhere.txt";
  testing::writeFile(target, "untouched\n");
  ASSERT_EQ(::mkfifo(home.logPath(kNodeLogFile).c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(home.logPath(kMemoryLogFile).c_str(), 0700), 0);
  // The link leads to a regular file, so writing through it would succeed and show up in the
  // target's content.
  ASSERT_EQ(::symlink(target.c_str(), home.logPath(kPlaybackLogFile).c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", home.logPath(kBackGuardLogFile).c_str()), 0);
  std::vector<std::string> mirrored;
  for (const std::string file : {kNodeLogFile, kMemoryLogFile, kPlaybackLogFile, kBackGuardLogFile}) {
    appendDiagnosticLine(file, "to " + file);
    mirrored.push_back("Tavro: to " + file);
  }

  struct stat st {};
  // lstat() looks at the entry itself, so this shows that the FIFO was not replaced by a regular
  // file.
  ASSERT_EQ(::lstat(home.logPath(kNodeLogFile).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(testing::readLines(target), std::vector<std::string>{"untouched"});
  EXPECT_EQ(testing::systemLog(), mirrored);
}

// The sentence under "Running" that lists the logs names the list, in order.
TEST(DiagnosticLogReadme, NamesEveryLogInTheList) {
  std::ifstream in(std::string(TAVRO_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md";
  const std::string opening = "The diagnostic logs are ", closing = " in `HOME/Documents`";
  std::string sentence;
  // Collects from the line that starts with the opening words until the closing words are
  // complete. The space added after each line lets a phrase wrapped across two lines still match.
  for (std::string line; std::getline(in, line) && sentence.find(closing) == std::string::npos;)
    if (!sentence.empty() || line.rfind(opening, 0) == 0) sentence += line + ' ';
  auto end = sentence.find(closing);
  ASSERT_NE(end, std::string::npos) << "no sentence of README.md runs \"" << opening << "…" << closing << "\"";
  // Cuts before the closing words, whose own backquotes would otherwise be taken for one more
  // name.
  sentence.resize(end);
  std::vector<std::string> named;
  // Takes the text between each pair of backquotes. In "`a.txt`, `b.txt`" open is 0 and close is
  // 6, giving the 5 characters "a.txt"; the search resumes at 7 and finds the next at 9.
  for (auto open = sentence.find('`'); open != std::string::npos; open = sentence.find('`', open)) {
    auto close = sentence.find('`', open + 1);
    // Stops at an unpaired backquote. Going on would wrap close + 1 round to 0 and start the
    // search over.
    ASSERT_NE(close, std::string::npos) << sentence;
    named.push_back(sentence.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  EXPECT_EQ(named, std::vector<std::string>(kDiagnosticLogFiles.begin(), kDiagnosticLogFiles.end())) << sentence;
}

}  // namespace
}  // namespace tavro
