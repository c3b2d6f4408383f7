// Figures of the frame requests through tq500drv over a simulated direct card at 1000K:
// RECEIVE_MSG and SEND_MSG requests per second from one client, and frames delivered while
// `canbus gen` offers 21,000 frames/s, with the frames lost.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "card-driver/tests/driver_host.h"
#include "tq500_ioctl.h"
#include "simulation/virtual_bus.h"

// Declared here so that posix_spawn can pass this process's environment to the canbus generator.
extern char** environ;

namespace {

using namespace tq500;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kCode1000K = 11;
constexpr uint32_t kBitrate = 1000000;
const char* kBus = "bench";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The three requests go in order: activate, install the interrupt, then configure the port. The &&
// stops at the first one that does not return result 0.
bool configure(drvtest::CardClient& card) {
  std::vector<uint8_t> config = {1, kCode1000K, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // The port configuration is the 12 given bytes padded with zeros to 20 bytes.
  config.resize(20, 0);
  return card.result(IOCTL_TQ500_ACTIVATE_BOARD, {0}) == 0 && card.result(IOCTL_TQ500_INSTALL_IRQ, {0}) == 0 &&
         card.result(IOCTL_TQ500_CONFIG_PORT, config) == 0;
}

// Frames waiting: rounds of 100 frames put on the bus, then drained; only the requests that
// delivered a frame are timed.
void receiveRate(drvtest::CardClient& card) {
  // Attaches a second node to the same named bus and bitrate that the driver host was started
  // with, so the frames it sends reach the card.
  auto node = sim::BusNode::attach(kBus, kBitrate);
  size_t frames = 0;
  Clock::duration spent{};
  // 40 rounds of 100 frames each offer up to 4000 frames in total.
  for (int round = 0; round < 40; ++round) {
    for (uint32_t i = 0; i < 100; ++i) {
      sim::BusFrame f;
      f.id = i;
      f.len = 8;
      node->send(f);
    }
    // This pause lets the round's frames reach the driver before the drain starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (;;) {
      auto t0 = Clock::now();
      drvtest::Reply r = card.call(IOCTL_TQ500_RECEIVE_MSG, {1}, kReceiveMsgReplySize);
      // A reply of any other size ends the drain, and its time is never added to spent, so only
      // requests that delivered a frame are counted.
      if (r.bytes.size() != kReceiveMsgReplySize) break;
      spent += Clock::now() - t0;
      ++frames;
    }
  }
  // For example, 4000 frames over 0.02 s of summed request time gives 200000 requests/s.
  std::printf("RECEIVE_MSG with frames waiting: %zu frames, %.0f requests/s\n", frames, frames / seconds(spent));
}

void sendRate(drvtest::CardClient& card) {
  const std::vector<uint8_t> frame = {1, 8, 0x24, 0x60, 1, 2, 3, 4, 5, 6, 7, 8};
  size_t sent = 0, refused = 0;
  const auto start = Clock::now();
  // The loop runs for one second. Refused sends are counted too, so the rate is of requests, not
  // of frames sent.
  while (Clock::now() - start < std::chrono::seconds(1)) {
    if (card.result(IOCTL_TQ500_SEND_MSG, frame) == 0)
      ++sent;
    else
      ++refused;
  }
  const double s = seconds(Clock::now() - start);
  // For example, 50000 sent and 10000 refused in 1.0 s print 60000 requests/s.
  std::printf("SEND_MSG: %.0f requests/s (%zu sent, %zu not sent)\n", (sent + refused) / s, sent, refused);
}

// The way the bus utility reads: the count, then that many frames.
void fullLoad(drvtest::CardClient& card) {
  // At 21000 frames/s, the 42000 frames take about two seconds to offer.
  constexpr unsigned kRate = 21000, kCount = 42000;
  // Frames left from the earlier tests are cleared so they do not count as delivered.
  card.result(IOCTL_TQ500_CLEAR_SOFT_BUFFER, {1});
  std::string rate = std::to_string(kRate), count = std::to_string(kCount), bitrate = std::to_string(kBitrate);
  std::vector<std::string> args = {CANBUS_PATH, "gen", kBus, "--rate", rate, "--count", count, "--len", "8",
                                   "--bitrate", bitrate};
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must outlive the spawn call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t gen = -1;
  if (posix_spawn(&gen, CANBUS_PATH, nullptr, nullptr, argv.data(), environ) != 0) {
    std::printf("full load: canbus cannot be started\n");
    return;
  }
  size_t delivered = 0, flaggedLost = 0, errors = 0;
  uint64_t expect = 0, gaps = 0;
  std::vector<std::pair<uint64_t, uint64_t>> gapAt;  // (first missing frame, how many)
  bool genDone = false;
  Clock::time_point quietSince = Clock::now();
  const auto start = Clock::now();
  Clock::time_point last = start;
  for (;;) {
    drvtest::Reply c = card.call(IOCTL_TQ500_RX_MSG_COUNT, {1}, 3);
    // The count comes only from a 3-byte reply whose result byte is 0, read little-endian from
    // bytes 1 and 2. For example, {0, 0x10, 0x02} gives 528. Any other reply counts as 0 frames.
    unsigned n = c.bytes.size() == 3 && c.bytes[0] == 0 ? c.bytes[1] | c.bytes[2] << 8 : 0;
    for (unsigned i = 0; i < n; ++i) {
      drvtest::Reply r = card.call(IOCTL_TQ500_RECEIVE_MSG, {1}, kReceiveMsgReplySize);
      if (r.bytes.size() != kReceiveMsgReplySize) break;
      // A frame with result 22 is counted as flagged but is still checked for its sequence. A
      // frame with result 23 is counted apart and skipped.
      if (r.bytes[0] == 22) ++flaggedLost;
      if (r.bytes[0] == 23) {
        ++errors;
        continue;
      }
      uint64_t seq = 0;
      for (int b = 0; b < 4; ++b) seq |= uint64_t(r.bytes[4 + b]) << (8 * b);  // 11-bit: data from byte 3
      // With expect at 100 and seq at 105, five frames are missing and (100, 5) is recorded. A seq
      // below expect adds no gap but still moves expect to seq + 1.
      if (seq > expect) {
        gaps += seq - expect;
        gapAt.emplace_back(expect, seq - expect);
      }
      expect = seq + 1;
      ++delivered;
      // Only the time of the last delivered frame ends the measured span, so the quiet wait at the
      // end is not counted.
      last = Clock::now();
    }
    if (n) quietSince = Clock::now();
    if (!genDone) {
      int st;
      // waitpid with WNOHANG returns the pid only once the generator has ended, and it reaps it
      // then.
      genDone = waitpid(gen, &st, WNOHANG) == gen;
    } else if (Clock::now() - quietSince > std::chrono::milliseconds(300)) {
      break;
    }
  }
  const double s = seconds(last - start);
  std::printf("full load (canbus gen %u frames/s, %u frames, 1000K): %zu delivered in %.2f s = %.0f frames/s; "
              "%llu lost (sequence gaps), %zu delivered with the overflow result, %zu with 23\n",
              kRate, kCount, delivered, s, delivered / s, (unsigned long long)gaps, flaggedLost, errors);
  // At most the first ten gaps are listed.
  for (size_t i = 0; i < gapAt.size() && i < 10; ++i)
    std::printf("  gap of %llu frames before frame %llu\n", (unsigned long long)gapAt[i].second,
                (unsigned long long)gapAt[i].first);
}

}  // namespace

int main() {
  try {
    drvtest::RuntimeDir dir;
    // The bus name given to the driver host matches kBus, the bus the bench's own node attaches
    // to.
    drvtest::DriverHost host({"--bus", kBus, "--card", "9030:0"}, 1);
    drvtest::CardClient card(host.devices()[0].path);
    if (!configure(card)) {
      std::printf("the card could not be configured\n");
      return 1;
    }
    receiveRate(card);
    sendRate(card);
    fullLoad(card);
  } catch (const std::exception& e) {
    std::printf("benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
