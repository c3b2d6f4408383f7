// Frames per second through the card library, the driver host tq500drv and a simulated card:
// TQ500_ReceiveMsg with frames waiting, TQ500_SendMsg, and the delivery of a full load offered by
// `canbus gen` at 1000K. Prints figures; not a pass/fail test.
// Usage: card_io_throughput [SECONDS [OFFERED_FRAMES_PER_SECOND]]
//
// Runs its own tq500drv and canbus from the directory of this program, in a fresh runtime directory.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_interface.h"
#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/runtime_dir.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

bool OpenAt1000K() {
  if (TQ500_ActiveBoard(0) != 0 || TQ500_Init(0, 1) != 0) return false;
  PortConfig config{0, 0xFFFFFFFF, 8, 0, 0};
  return TQ500_Config(0, 1, &config) == 0;
}

// Frames per second fetched one at a time by `receiveOne` within the time.
template <typename F>
void ReceiveFigure(const char* label, double seconds, F receiveOne) {
  uint64_t frames = 0, empty = 0, calls = 0;
  const auto start = Clock::now();
  while (Seconds(start) < seconds) {
    const uint16_t r = receiveOne();
    ++calls;
    if (r == 0 || r == 22)
      ++frames;
    else if (r == 21)
      ++empty;
  }
  std::printf("%s %10.0f frames/s with frames waiting (%llu calls, %llu found none)\n", label,
              frames / Seconds(start), static_cast<unsigned long long>(calls),
              static_cast<unsigned long long>(empty));
}

// Drains what is waiting, so the next figure starts from an empty card.
void Drain() {
  CanPacket p;
  while (TQ500_ReceiveMsg(0, 1, &p) != 21) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const uint64_t rate = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const testsupport::RuntimeDir runtime;

  int status = 1;
  {
    testsupport::DriverHostProcess driver((bin / "tq500drv").string(), {});
    if (!driver.waitForDevices(4, std::chrono::seconds(10)) || !OpenAt1000K()) {
      std::fprintf(stderr, "card_io_throughput: tq500drv or the card did not come up\n");
    } else {
      const std::string canbus = (bin / "canbus").string();
      std::printf("card library through tq500drv, one simulated TQ500, 1000K, %.1f s per figure\n",
                  seconds);

      // Sending: every call is one request that makes the card put the frame on the bus.
      CanPacket frame{};
      frame.id = 0x123;
      frame.dlc = 8;
      uint64_t sent = 0, failed = 0;
      auto start = Clock::now();
      while (Seconds(start) < seconds) (TQ500_SendMsg(0, 1, &frame) == 0 ? sent : failed)++;
      std::printf("TQ500_SendMsg:    %10.0f frames/s (%llu not sent)\n", sent / Seconds(start),
                  static_cast<unsigned long long>(failed));

      // Receiving with frames always waiting: the generator offers more than is fetched. The same
      // request sent straight on a device handle shows what the library adds.
      {
        const uint64_t offered = static_cast<uint64_t>(rate * (2 * seconds + 2));
        testsupport::SpawnedProcess gen({canbus, "gen", "can0", "--rate", std::to_string(rate), "--count",
                                         std::to_string(offered), "--bitrate", "1000000"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CanPacket p;
        ReceiveFigure("TQ500_ReceiveMsg:", seconds, [&] { return TQ500_ReceiveMsg(0, 1, &p); });
        auto device = platform::DeviceHandle::open(platform::listDeviceInterfaces(testsupport::cardInterfaceGuid())[0].path);
        const uint8_t port = 1;
        uint8_t reply[tq500::kReceiveMsgReplySize];
        ReceiveFigure("raw request:     ", seconds, [&]() -> uint16_t {
          uint32_t returned = 0;
          if (!device || !device->control(tq500::IOCTL_TQ500_RECEIVE_MSG, &port, 1, reply,
                                          sizeof reply, &returned))
            return 2;
          return reply[0];
        });
        gen.stop();
      }
      Drain();

      // Full load: 21,000 frames/s offered, all fetched with TQ500_ReceiveMultiMsg.
      {
        const uint64_t offered = static_cast<uint64_t>(21000 * seconds);
        testsupport::SpawnedProcess gen({canbus, "gen", "can0", "--rate", "21000", "--count",
                                         std::to_string(offered), "--bitrate", "1000000"});
        std::vector<CanPacket> packets(256);
        uint64_t delivered = 0;
        start = Clock::now();
        Clock::time_point last = start;
        while (delivered < offered && Seconds(last) < 1.0) {
          const uint32_t n =
              TQ500_ReceiveMultiMsg(0, 1, static_cast<uint32_t>(packets.size()), 10, packets.data());
          if (n) last = Clock::now();
          delivered += n;
        }
        const double elapsed = std::chrono::duration<double>(last - start).count();
        std::printf("full load:        %10.0f frames/s delivered of 21000 offered, %llu of %llu lost\n",
                    delivered / elapsed, static_cast<unsigned long long>(offered - delivered),
                    static_cast<unsigned long long>(offered));
        gen.waitExit(std::chrono::seconds(15 + static_cast<long>(seconds)));
      }
      status = 0;
    }
    driver.stop(SIGTERM);
  }
  return status;
}
