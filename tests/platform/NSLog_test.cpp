#include "Foundation/NSLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Lines longer than a pipe's buffer go in several writes; from 8 threads at
// once each must still arrive whole.
TEST(NSLog, LongLinesFromManyThreadsReachAPipeWhole) {
  constexpr int kThreads = 8, kLines = 250;
  constexpr std::size_t kLength = 8000;
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // The smallest buffer the kernel allows: every line needs several writes.
  ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
  int savedError = ::dup(STDERR_FILENO);
  ASSERT_GE(savedError, 0);
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0) received.append(chunk, static_cast<std::size_t>(n));
  });
  ASSERT_EQ(::dup2(pipeEnds[1], STDERR_FILENO), STDERR_FILENO);
  ::close(pipeEnds[1]);

  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      const std::string line(kLength, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) NSLog(line);
    });
  for (auto& w : writers) w.join();
  ::dup2(savedError, STDERR_FILENO);  // the pipe's last writer goes: the reader sees its end
  ::close(savedError);
  reader.join();
  ::close(pipeEnds[0]);

  std::istringstream lines(received);
  std::map<char, int> whole;
  int torn = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.size() == kLength && line.find_first_not_of(line[0]) == std::string::npos) ++whole[line[0]];
    else ++torn;
  }
  EXPECT_EQ(torn, 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(whole[static_cast<char>('a' + t)], kLines) << "thread " << t;
}

}  // namespace
}  // namespace platform
