// The canbus tool as a user runs it: separate processes on one bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/runtime_dir.h"
#include "simulation/virtual_bus.h"

namespace {

using testsupport::eventually;

// Exit code of the tool, or -1 when it did not exit normally or no pipe could be made; err holds
// everything it wrote to standard error.
struct RunResult {
  int status = -1;
  std::string err;
};

// Runs canbus with the arguments and waits for it; collects its standard error.
RunResult runTool(const std::vector<std::string>& args) {
  int errPipe[2];
  // Without a pipe nothing is run, and the default result with status -1 comes back.
  if (pipe(errPipe) != 0) return {};
  const pid_t pid = testsupport::forkToExec();
  if (pid == 0) {
    // In the child, standard error becomes the pipe's write end, and both original descriptors are
    // closed so only fd 2 holds it.
    dup2(errPipe[1], 2);
    close(errPipe[0]);
    close(errPipe[1]);
    std::vector<char*> argv{const_cast<char*>(CANBUS_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(CANBUS_PATH, argv.data());
    // Reached only when execv fails; exit code 127 then tells the parent the tool never ran.
    _exit(127);
  }
  // The parent drops its write end so the read loop below sees end of file once the child closes
  // fd 2. Reading to EOF before waitpid keeps the child from blocking on a full pipe.
  close(errPipe[1]);
  RunResult r;
  char buf[512];
  ssize_t n;
  while ((n = read(errPipe[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A running "canbus dump" whose lines are read through a pipe.
class Dump {
 public:
  // Standard error goes into errorFile when one is named.
  explicit Dump(const std::vector<std::string>& args, const std::string& errorFile = "") {
    int outPipe[2];
    // On failure pid_ and fd_ stay -1, so the destructor does nothing and line() comes back empty
    // after its timeout.
    if (pipe(outPipe) != 0) return;
    pid_ = testsupport::forkToExec();
    if (pid_ == 0) {
      if (!errorFile.empty()) {
        const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
      }
      dup2(outPipe[1], 1);
      close(outPipe[0]);
      close(outPipe[1]);
      std::vector<char*> argv{const_cast<char*>(CANBUS_PATH), const_cast<char*>("dump")};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(CANBUS_PATH, argv.data());
      _exit(127);
    }
    close(outPipe[1]);
    fd_ = outPipe[0];
  }
  // SIGTERM ends the dump, and waitpid reaps it before the read end is closed.
  ~Dump() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  Dump(const Dump&) = delete;
  Dump& operator=(const Dump&) = delete;

  // The next line without its newline; empty when none comes within the time limit.
  std::string line(int timeoutMs = 10000) {
    for (;;) {
      // Lines already buffered are returned first, so several lines from one read come out one per
      // call.
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string s = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return s;
      }
      pollfd p{fd_, POLLIN, 0};
      // The limit applies to each poll, not to the whole call: data without a newline starts a
      // fresh wait. A timeout, an error or end of file all give an empty string, which callers
      // take as no line.
      if (poll(&p, 1, timeoutMs) <= 0) return {};
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

// The dump attaches to the bus some time after it starts; send markers until one shows, then
// read away any further markers that were still in flight.
void waitUntilListening(Dump& dump, const std::string& bus, const std::vector<std::string>& extra = {}) {
  // The marker is frame 7FF# with no data; extra lets markers go out at the same bit rate the dump
  // listens on.
  std::vector<std::string> args{"send", bus, "7FF#"};
  args.insert(args.end(), extra.begin(), extra.end());
  // Up to 100 rounds of a send and a 100 ms read, about ten seconds or more in all.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(runTool(args).status, 0);
    const std::string l = dump.line(100);
    if (l.find("7FF#") != std::string::npos) {
      // Drains until 100 ms pass without a line, so later reads see only the test's own frames.
      while (!dump.line(100).empty()) {
      }
      return;
    }
  }
  FAIL() << "dump never listened";
}

// can0 exists, as when tq500drv runs; the tools never create a bus themselves.
class CanbusTool : public ::testing::Test {
 protected:
  // Declared before can0 so the runtime directory exists when can0 attaches, since members are
  // built in declaration order.
  testsupport::RuntimeDir dir;
  std::unique_ptr<sim::BusNode> can0 = sim::BusNode::attach("can0");
};

TEST_F(CanbusTool, SentFrameAppearsInDumpOfAnotherProcess) {
  Dump dump({"can0"});
  waitUntilListening(dump, "can0");
  // No bus is named here, yet the line must reach the can0 dump, so can0 is the default bus.
  ASSERT_EQ(runTool({"send", "123#11223344"}).status, 0);
  ASSERT_EQ(runTool({"send", "can0", "1ABCDEF0#R"}).status, 0);
  const std::string l1 = dump.line(), l2 = dump.line();
  EXPECT_NE(l1.find(") can0 123#11223344"), std::string::npos) << l1;
  EXPECT_EQ(l1.front(), '(');
  EXPECT_NE(l2.find(") can0 1ABCDEF0#R"), std::string::npos) << l2;
}

TEST_F(CanbusTool, DumpShowsOnlyFramesOfItsBitRate) {
  Dump dump({"--bitrate", "500000"});
  waitUntilListening(dump, "can0", {"--bitrate", "500000"});
  // Only 222#02 is checked next; had the dump taken 111#01, that line would come first and the
  // check would fail.
  ASSERT_EQ(runTool({"send", "111#01"}).status, 0);  // 125000: not seen
  ASSERT_EQ(runTool({"send", "222#02", "--bitrate=500000"}).status, 0);
  EXPECT_NE(dump.line().find("222#02"), std::string::npos);
}

TEST_F(CanbusTool, GenSendsTheCountAtItsRate) {
  auto test = sim::BusNode::attach("test");
  Dump dump({"test"});
  waitUntilListening(dump, "test");
  ASSERT_EQ(runTool({"gen", "test", "--rate", "21000", "--count", "500", "--id", "1abc", "--len", "2",
                     "--extended"})
                .status,
            0);
  for (int i = 0; i < 500; ++i) {
    char want[32];
    // Gen fills each frame with its counter, low byte first: frame 300 carries 2C01. The extended
    // id prints as eight hex digits.
    std::snprintf(want, sizeof want, "00001ABC#%02X%02X", i & 0xFF, (i >> 8) & 0xFF);
    const std::string l = dump.line();
    ASSERT_NE(l.find(want), std::string::npos) << l << " wanted " << want;
  }
}

TEST_F(CanbusTool, BadInputIsRefusedAndSendsNothing) {
  // After every refused command, a zero-wait receive on the can0 node at the end must find
  // nothing.
  auto& watcher = can0;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"fly"},
      {"send"},
      {"send", "800#"},
      {"send", "20000000#"},
      {"send", "123#112"},
      {"send", "123#112233445566778899"},
      {"send", "123#11", "--speed", "1"},
      {"send", "can0", "123#11", "extra"},
      {"send", "123#11", "--bitrate"},
      {"send", "123#11", "--bitrate", "fast"},
      {"send", "../etc", "123#11"},
      {"gen", "--rate", "10"},
      {"gen", "--count", "10"},
      {"gen", "--rate", "10", "--count", "1", "--id", "800"},
      {"gen", "--rate", "10", "--count", "1", "--len", "9"},
      {"gen", "--rate", "0", "--count", "1"},
      {"dump", "a", "b"},
      {"dump", "--extended"},
  };
  for (const auto& args : cases) {
    const RunResult r = runTool(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_NE(r.status, 0) << joined;
    // Each refusal must exit nonzero and put the tool's "canbus: " prefix in its error text.
    EXPECT_NE(r.err.find("canbus: "), std::string::npos) << joined << "-> " << r.err;
  }
  sim::BusFrame f;
  EXPECT_FALSE(watcher->receive(f, 0));
}

TEST_F(CanbusTool, DumpWaitsForABusThatDoesNotExistYet) {
  const std::string errors = (dir.path() / "dump.err").string();
  Dump dump({"can1"}, errors);
  // It says so once, before it waits; the loop only waits for that line to be written.
  std::string said;
  // Reads the whole file, up to a NUL, every 10 ms for up to 10 s, until it holds a full line.
  eventually(
      [&] {
        std::ifstream in(errors);
        std::getline(in, said, '\0');
        return said.find('\n') != std::string::npos;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(10));
  EXPECT_NE(said.find("canbus: bus 'can1' does not exist yet in " + dir.path().string() +
                      "; waiting for it (buses there: can0)"),
            std::string::npos)
      << said;
  // Waiting must not create the bus directory.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "buses" / "can1"));

  // Once a node creates the bus, the dump hears it.
  auto can1 = sim::BusNode::attach("can1");
  // The dump attaches only after it notices can1, so markers are sent until it hears one.
  waitUntilListening(dump, "can1");
  ASSERT_EQ(runTool({"send", "can1", "321#AB"}).status, 0);
  EXPECT_NE(dump.line().find(") can1 321#AB"), std::string::npos);
}

}  // namespace
