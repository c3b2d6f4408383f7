// The built tq500drv started as a child process in the test's own runtime directory.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/tq500_ioctl.h"
#include "platform/device_interface.h"

extern char** environ;

namespace host {

inline platform::Guid tq500Guid() {
  const auto& g = tq500::GUID_DEVINTERFACE_TQ500;
  platform::Guid out{g.data1, g.data2, g.data3, {}};
  for (int i = 0; i < 8; ++i) out.data4[i] = g.data4[i];
  return out;
}

class Process {
 public:
  // Runs tq500drv with these arguments; output goes to a file read by output().
  Process(const std::string& runtimeDir, std::vector<std::string> args) : log_(runtimeDir + "/tq500drv.log") {
    std::vector<std::string> all{TQ500DRV_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until `count` endpoints answer (seconds, not a speed limit).
  bool waitForEndpoints(size_t count) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      if (platform::listDeviceInterfaces(tq500Guid()).size() == count) return true;
      if (exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Sends the signal and returns the exit status (-1 when it did not end normally in time).
  int stop(int signal = SIGTERM) {
    kill(pid_, signal);
    return waitExit();
  }
  int waitExit() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      if (exited()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!exited()) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string output() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  bool exited() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = 0;
      return true;
    }
    return false;
  }
  std::string log_;
  pid_t pid_ = -1;
  int status_ = 0;
};

}  // namespace host
