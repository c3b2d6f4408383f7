#include "platform/tests/support/forked_child.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unix_socket.h"

#if defined(__SANITIZE_THREAD__)
#define TQ500_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TQ500_THREAD_SANITIZER 1
#endif
#endif

namespace testsupport {
namespace {

// Threads of this process now; 0 when it cannot be told.
int threadCount() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return 0;
  int n = 0;
  while (const dirent* e = ::readdir(tasks))
    if (e->d_name[0] != '.') ++n;
  ::closedir(tasks);
  return n;
}

// True when a child forked now may run the test's code. ThreadSanitizer starts a thread of its own
// at the process's first thread and looks after forks itself (a child of a threaded parent that
// starts a thread dies), so there the count says nothing. A benchmark, outside any test, answers
// for its own forks.
bool aloneInProcess() {
#ifdef TQ500_THREAD_SANITIZER
  return true;
#else
  if (!::testing::UnitTest::GetInstance()->current_test_info()) return true;
  const int threads = threadCount();
  if (threads <= 1) return true;
  ADD_FAILURE() << "a test forked a child that runs its code while " << threads - 1
                << " other threads ran; a lock one of them held stays locked in the child. Fork the "
                   "children before starting threads (Child waits for its word), or exec the child.";
  return false;
#endif
}

// In a child out of time: says so, with the status the signal would have given.
void outOfTime(int) {
  static const char kText[] = "forked child of the test: out of time, killed\n";
  (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
  ::_exit(128 + SIGALRM);
}

// Reads the word the parent sends; false when the parent closed its end without sending one.
bool readWord(int fd, std::string* word) {
  char c;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    word->push_back(c);
  }
}

}  // namespace

pid_t forkTiedToTest() {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);  // the test ended before the signal was set up
  }
  return pid;
}

pid_t forkToExec(unsigned limitSeconds) {
  const pid_t pid = forkTiedToTest();
  if (pid == 0) ::alarm(limitSeconds);
  return pid;
}

pid_t forkTestPiece(unsigned limitSeconds) {
  if (!aloneInProcess()) return -1;
  const pid_t pid = forkTiedToTest();
  if (pid == 0) {
    struct sigaction timeUp {};
    timeUp.sa_handler = outOfTime;
    ::sigaction(SIGALRM, &timeUp, nullptr);
    ::alarm(limitSeconds);
  }
  return pid;
}

pid_t forkChild(const std::function<int()>& body, unsigned limitSeconds) {
  pid_t pid = forkTestPiece(limitSeconds);
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

int waitChild(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

Child::Child(const std::function<int()>& body, unsigned limitSeconds) : pid_(forkChild(body, limitSeconds)) {}

Child::Child(const std::function<int(const std::string& word)>& body, unsigned limitSeconds) {
  // A socket, not a pipe: a word for a child that died must not kill the test with SIGPIPE.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    ADD_FAILURE() << "no socket for a child's word";
    return;
  }
  pid_ = forkChild(
      [&] {
        ::close(fds[1]);
        std::string word;
        if (!readWord(fds[0], &word)) return 125;
        ::close(fds[0]);
        return body(word);
      },
      limitSeconds);
  ::close(fds[0]);
  wordFd_ = fds[1];
}

Child::~Child() {
  if (wordFd_ >= 0) ::close(wordFd_);
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    waitChild(pid_);
  }
}

bool Child::start(const std::string& word) {
  if (wordFd_ < 0 || pid_ <= 0) return false;
  std::string line = word + "\n";
  iovec iov{line.data(), line.size()};
  const bool sent = platform::sendAll(wordFd_, &iov, 1);
  ::close(wordFd_);
  wordFd_ = -1;
  return sent;
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  reaped_ = true;
  return waitChild(pid_);
}

Pipe::Pipe() {
  if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
}

Pipe::~Pipe() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

bool Pipe::post(char c) { return ::write(fds_[1], &c, 1) == 1; }

bool Pipe::await(char* c, unsigned limitSeconds) {
  pollfd p{fds_[0], POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, int(limitSeconds * 1000));
  while (n < 0 && errno == EINTR);
  char tmp;
  const bool ok = n == 1 && ::read(fds_[0], &tmp, 1) == 1;
  if (ok && c) *c = tmp;
  return ok;
}

}  // namespace testsupport
