// Round trip of a control request, client in another process: median and p99 in microseconds,
// and in the same run the floor under it, a bare socket ping-pong with the same spin, and the ratio.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/bench/socket_ping_pong.h"
#include "platform/device_interface.h"
#include "platform/hand_off.h"

using namespace platform;

namespace {

constexpr Guid kInterface{0x0BE4C4B1, 0x1D7A, 0x4B0E, {0x9F, 0x33, 0x51, 0x2C, 0x6D, 0x0E, 0x7A, 0x10}};
constexpr int kRounds = 20000;
constexpr int kWarmUp = 1000;
constexpr uint32_t kRequestHeader = 16, kReplyHeader = 12, kInputBytes = 8;

double medianUs(std::vector<uint32_t> ns) {
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2] / 1000.0;
}

// Runs in the child: times kRounds requests of each reply size and writes the samples to fd.
int measure(const std::string& path, int fd) {
  auto h = DeviceHandle::open(path);
  if (!h) return 1;
  for (uint32_t replyBytes : {0u, 22u}) {
    std::vector<uint32_t> ns(kRounds);
    uint8_t in[8] = {}, out[64];
    for (int i = -kWarmUp; i < kRounds; ++i) {
      uint32_t n = 0;
      auto t0 = std::chrono::steady_clock::now();
      if (!h->control(replyBytes, in, sizeof in, out, replyBytes, &n) || n != replyBytes) return 2;
      auto t1 = std::chrono::steady_clock::now();
      if (i >= 0) ns[size_t(i)] = uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    }
    if (write(fd, ns.data(), ns.size() * 4) != ssize_t(ns.size() * 4)) return 3;
  }
  return 0;
}

bool readAll(int fd, void* p, size_t n) {
  auto* c = static_cast<char*>(p);
  while (n) {
    ssize_t r = read(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= size_t(r);
  }
  return true;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tq500-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  setenv("TQ500_RUNTIME_DIR", tmpl, 1);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 1;
  std::string path;
  int rc = 0;
  {
    static const uint8_t reply[22] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    DeviceServerCallbacks cb;
    // The code is the reply size; the request is completed on the I/O thread, as the driver's
    // queue does for a request it can answer at once.
    cb.onRequest = [](std::unique_ptr<PendingRequest> r) {
      r->complete(STATUS_SUCCESS, std::span<const uint8_t>(reply, r->code()));
    };
    DeviceServer server(kInterface, kInterface, 0, std::move(cb));
    path = server.path();
    pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      _exit(measure(path, pipeFds[1]));
    }
    close(pipeFds[1]);
    std::vector<double> requestMedians;
    for (const char* label : {"empty reply", "22-byte reply"}) {
      std::vector<uint32_t> ns(kRounds);
      if (!readAll(pipeFds[0], ns.data(), ns.size() * 4)) {
        rc = 1;
        break;
      }
      std::sort(ns.begin(), ns.end());
      requestMedians.push_back(medianUs(ns));
      std::printf("control request round trip, %-14s median %6.2f us  p99 %6.2f us  (%d requests)\n",
                  label, ns[ns.size() / 2] / 1000.0, ns[ns.size() * 99 / 100] / 1000.0, kRounds);
    }
    int st = 0;
    waitpid(child, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) rc = 1;
    // The same exchange of bytes over a bare socket pair, with the same spin on both sides.
    const uint32_t replySizes[] = {0, 22};
    for (size_t i = 0; rc == 0 && i < requestMedians.size(); ++i) {
      auto floor = bench::socketPingPong(kRounds, kWarmUp, kRequestHeader + kInputBytes,
                                         kReplyHeader + replySizes[i], platform::kClientSpin, platform::kServerSpin);
      if (floor.empty()) {
        rc = 1;
        break;
      }
      const double floorUs = medianUs(floor);
      std::printf("bare socket ping-pong, %2u-byte reply       median %6.2f us  request / floor %.2f\n",
                  replySizes[i], floorUs, requestMedians[i] / floorUs);
    }
  }
  close(pipeFds[0]);
  std::filesystem::remove_all(tmpl);
  return rc;
}
