/*
 * Tests outputDebugString against the TQ500_DEBUG_OUTPUT variable. Nothing is written without it,
 * and a file it names gets one line appended per call. Threads and forked processes together leave
 * whole lines in each writer's order, and the value stderr writes to standard error. Each test
 * uses a file in a scratch runtime directory, and TearDown clears the variable between tests.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/runtime_dir.h"

namespace fs = std::filesystem;
using platform::outputDebugString;

using testsupport::forkChild;
using testsupport::waitChild;

namespace {

class DebugOutputTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("TQ500_DEBUG_OUTPUT"); }
  std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  testsupport::RuntimeDir scratch;
  fs::path file = scratch.path() / "debug.log";
};

// A line long enough that a torn write would show.
std::string lineFor(int writer, int n) {
  return "writer " + std::to_string(writer) + " line " + std::to_string(n) + " " +
         std::string(200, static_cast<char>('a' + writer % 26));
}

}  // namespace

TEST_F(DebugOutputTest, SilentWithoutTheVariable) {
  ::unsetenv("TQ500_DEBUG_OUTPUT");
  outputDebugString("nobody hears this");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(DebugOutputTest, OneLinePerCallAppended) {
  ::setenv("TQ500_DEBUG_OUTPUT", file.c_str(), 1);
  // The file has a line before the first call, so the expected result shows appending rather than
  // truncation.
  std::ofstream(file) << "earlier\n";
  outputDebugString("first");
  outputDebugString("second\n");  // a newline of its own is not doubled
  // An empty string still makes a line of its own: the final empty entry of the expected lines.
  outputDebugString("");
  EXPECT_EQ(linesOf(file), (std::vector<std::string>{"earlier", "first", "second", ""}));
}

TEST_F(DebugOutputTest, LinesOfThreadsAndProcessesStayWhole) {
  ::setenv("TQ500_DEBUG_OUTPUT", file.c_str(), 1);
  constexpr int kThreads = 6, kProcesses = 2, kLines = 300;
  auto writeMany = [](int writer) {
    for (int n = 0; n < kLines; ++n) outputDebugString(lineFor(writer, n));
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p)
    children.push_back(forkChild([&, p] {
      writeMany(kThreads + p);
      return 0;
    }));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(writeMany, t);
  for (auto& t : threads) t.join();
  for (pid_t c : children) EXPECT_EQ(waitChild(c), 0);

  std::map<int, int> next;  // each writer's lines arrive whole and in its own order
  auto lines = linesOf(file);
  // Eight writers of 300 lines each make 2400 lines, so none may be lost or merged.
  EXPECT_EQ(lines.size(), std::size_t{(kThreads + kProcesses) * kLines});
  for (const std::string& line : lines) {
    int writer = -1, n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &writer, &n), 2) << line;
    // Comparing with the rebuilt line catches a line that was torn or mixed with another writer's
    // bytes.
    ASSERT_EQ(line, lineFor(writer, n));
    EXPECT_EQ(n, next[writer]++);
  }
}

TEST_F(DebugOutputTest, StderrSink) {
  pid_t child = forkChild([this] {
    // Only the child redirects stderr to the file and sets the variable, so the parent reads what
    // the stderr sink wrote.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::setenv("TQ500_DEBUG_OUTPUT", "stderr", 1);
    outputDebugString("to the console");
    return 0;
  });
  EXPECT_EQ(waitChild(child), 0);
  EXPECT_EQ(linesOf(file), std::vector<std::string>{"to the console"});
}
