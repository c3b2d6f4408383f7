#include "platform/tests/support/spawned_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/tests/support/eventually.h"

extern char** environ;

namespace testsupport {

SpawnedProcess::SpawnedProcess(std::vector<std::string> argv, SpawnOutput output) : log_(std::move(output.file)) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!log_.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else if (output.fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output.fd, 1);
  }
  if (!output.errorFile.empty())
    posix_spawn_file_actions_addopen(&actions, 2, output.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  started_ = !argv.empty() && posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) == 0;
  if (!started_) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

SpawnedProcess::~SpawnedProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool SpawnedProcess::exited() {
  if (pid_ <= 0) return true;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
    pid_ = 0;
    return true;
  }
  return false;
}

int SpawnedProcess::stop(int signal, std::chrono::seconds limit) {
  if (pid_ > 0) ::kill(pid_, signal);
  return waitExit(limit);
}

int SpawnedProcess::waitExit(std::chrono::seconds limit) {
  if (!eventually([&] { return exited(); }, limit, std::chrono::milliseconds(5))) return -1;
  if (!started_) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string SpawnedProcess::output() const {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
