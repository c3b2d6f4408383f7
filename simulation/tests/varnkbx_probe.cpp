// Loads the plain-board library as a program would and reports what it offers:
//   varnkbx_probe list   -> the board count, then "board model ports" per board
//   varnkbx_probe loop   -> opens board 0, sends on port 1 and prints what port 2 received
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/module.h"
#include "varnkbx.h"

namespace {

// Casts the symbol address to F, which callers take from the header through decltype, so each call
// goes through the header's declared signature.
template <typename F>
F bind(platform::ModuleHandle m, const char* name) {
  return reinterpret_cast<F>(platform::getProcAddress(m, name));
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one mode word is expected; a wrong argument count ends with status 2, as does an
  // unknown mode below.
  if (argc != 2) return 2;
  platform::ModuleHandle m = platform::loadLibrary("VARNKBX.Dll");
  if (!m) {
    std::puts("no library");
    return 3;
  }
  auto total = bind<decltype(&CAN_TotalBoard)>(m, "CAN_TotalBoard");
  auto info = bind<decltype(&CAN_GetBoardInf)>(m, "CAN_GetBoardInf");
  auto ports = bind<decltype(&CAN_GetCardPortNum)>(m, "CAN_GetCardPortNum");
  if (std::strcmp(argv[1], "list") == 0) {
    const int32_t n = total();
    std::printf("%d\n", n);
    for (int32_t i = 0; i < n; ++i) {
      uint32_t o[6] = {};
      uint8_t p = 0;
      // Only the fourth of the six words is printed, as the model; with a two-port C200 as board 0
      // the line reads "0 C200 2".
      info(static_cast<uint8_t>(i), &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]);
      ports(static_cast<uint8_t>(i), &p);
      std::printf("%d %04X %u\n", i, o[3], p);
    }
    return 0;
  }
  if (std::strcmp(argv[1], "loop") == 0) {
    auto active = bind<decltype(&CAN_ActiveBoard)>(m, "CAN_ActiveBoard");
    auto init = bind<decltype(&CAN_Init)>(m, "CAN_Init");
    auto enable = bind<decltype(&CAN_EnableRxIrq)>(m, "CAN_EnableRxIrq");
    auto install = bind<decltype(&CAN_InstallIrq)>(m, "CAN_InstallIrq");
    auto send = bind<decltype(&CAN_SendMsg)>(m, "CAN_SendMsg");
    auto count = bind<decltype(&CAN_RxMsgCount)>(m, "CAN_RxMsgCount");
    auto receive = bind<decltype(&CAN_ReceiveMsg)>(m, "CAN_ReceiveMsg");
    auto close = bind<decltype(&CAN_CloseBoard)>(m, "CAN_CloseBoard");
    // The || chain stops at the first nonzero result, so later steps never run on a board whose
    // earlier step failed.
    if (active(0) || init(0, 1) || init(0, 2) || enable(0, 2) || install(0)) return 4;
    CanPacket out{};
    out.id = 0x321;
    out.dlc = 2;
    out.data[0] = 0xAB;
    out.data[1] = 0xCD;
    if (send(0, 1, &out)) return 5;
    // Polls once a millisecond for up to 5000 tries, about five seconds, and then receives whether
    // or not anything counted.
    for (int i = 0; i < 5000 && count(0, 2) == 0; ++i) {
      timespec ms{0, 1000000};
      nanosleep(&ms, nullptr);
    }
    CanPacket in{};
    const uint16_t r = receive(0, 2, &in);
    // When the frame sent above arrives intact, the line ends "321 2 ABCD".
    std::printf("%u %03X %u %02X%02X\n", r, in.id, in.dlc, in.data[0], in.data[1]);
    close(0);
    return 0;
  }
  return 2;
}
