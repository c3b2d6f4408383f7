#include "simulation/canbus/commands.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "platform/clocks.h"
#include "platform/runtime_dir.h"
#include "simulation/canbus/frame_text.h"

namespace canbus {

namespace {

volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

// Ctrl+C and SIGTERM end the loops of dump and gen cleanly.
void catchStopSignals() {
  struct sigaction sa{};
  sa.sa_handler = onStopSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// " (buses there: can0, can1)", or a hint when there is none.
std::string otherBuses() {
  const auto names = sim::busNames();
  if (names.empty()) return " (no bus there yet; tq500drv creates its bus when it starts)";
  std::string text = " (buses there:";
  for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : " ") + names[i];
  return text + ")";
}

// Only the nodes of the system create buses; a sender never does, so a mistyped name fails here
// instead of sending into a bus nobody hears.
std::unique_ptr<sim::BusNode> attachExistingOrReport(const std::string& bus, uint32_t bitrate) {
  try {
    if (!sim::busExists(bus)) {
      std::fprintf(stderr, "canbus: no bus '%s' in %s%s\n", bus.c_str(), platform::runtimeDir().c_str(),
                   otherBuses().c_str());
      return nullptr;
    }
    return sim::BusNode::attach(bus, bitrate);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "canbus: %s\n", e.what());
    return nullptr;
  }
}

void sleepMs(long ms) {
  timespec ts{0, ms * 1000000};
  nanosleep(&ts, nullptr);
}

// Waits until the bus exists; false when stopped first or the runtime directory fails.
bool awaitBus(const std::string& bus) {
  try {
    if (sim::busExists(bus)) return true;
    std::fprintf(stderr, "canbus: bus '%s' does not exist yet in %s; waiting for it%s\n", bus.c_str(),
                 platform::runtimeDir().c_str(), otherBuses().c_str());
    while (!stopRequested) {
      sleepMs(100);
      if (sim::busExists(bus)) return true;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "canbus: %s\n", e.what());
  }
  return false;
}

}  // namespace

int runDump(const std::string& bus, uint32_t bitrate) {
  catchStopSignals();
  if (!awaitBus(bus)) return stopRequested ? 0 : 1;
  auto node = attachExistingOrReport(bus, bitrate);
  if (!node) return 1;

  // Frames carry monotonic time; lines show wall-clock time like candump.
  const int64_t wallNow = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
  const int64_t wallOffset = wallNow - platform::queryPerformanceCounter();
  sim::BusFrame frame;
  while (!stopRequested) {
    if (const uint64_t lost = node->takeLost()) {
      std::fprintf(stderr, "canbus: %llu frames lost\n", static_cast<unsigned long long>(lost));
    }
    if (!node->receive(frame, 200)) continue;
    const int64_t wall = static_cast<int64_t>(frame.timestampNs) + wallOffset;
    const std::string text = formatFrame(frame);
    std::printf("(%lld.%06lld) %s %s\n", static_cast<long long>(wall / 1000000000),
                static_cast<long long>(wall % 1000000000 / 1000), bus.c_str(), text.c_str());
    std::fflush(stdout);
  }
  return 0;
}

int runSend(const std::string& bus, uint32_t bitrate, const sim::BusFrame& frame) {
  auto node = attachExistingOrReport(bus, bitrate);
  if (!node) return 1;
  if (!node->send(frame)) {
    std::fprintf(stderr, "canbus: frame refused by the bus\n");
    return 1;
  }
  return 0;
}

int runGen(const std::string& bus, uint32_t bitrate, const GenOptions& options) {
  auto node = attachExistingOrReport(bus, bitrate);
  if (!node) return 1;
  catchStopSignals();

  sim::BusFrame frame;
  frame.id = options.id;
  frame.extended = options.extended;
  frame.len = options.len;
  const double intervalNs = 1e9 / static_cast<double>(options.rate);
  const int64_t start = platform::queryPerformanceCounter();
  for (uint64_t i = 0; i < options.count && !stopRequested; ++i) {
    // Absolute deadlines: a late frame does not delay the ones after it.
    const int64_t deadline = start + static_cast<int64_t>(static_cast<double>(i) * intervalNs);
    if (platform::queryPerformanceCounter() < deadline) {
      timespec ts{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
      // The platform counter is CLOCK_MONOTONIC: the deadline is on that clock.
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !stopRequested) {
      }
    }
    for (unsigned b = 0; b < 8; ++b) frame.data[b] = static_cast<uint8_t>(i >> (8 * b));
    node->send(frame);
  }
  return 0;
}

}  // namespace canbus
