// A second process for the debug monitor's tests.
//   monitor_probe send TEXT...   sends each TEXT (with its NUL) to the window "TQ500_DEBUG_MONITOR";
//                                exit 0 when all were handled, 1 no window, 2 a send failed
//   monitor_probe activate SW    TQ500_ActiveBoard(SW) through "TQ500.Dll"; exit = its result
//                                (the board closed again on success); 100 when the library is missing
//   monitor_probe hold SW        activates SW, prints "held <result>", keeps it until SIGTERM
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug-monitor/board_control.h"
#include "debug-monitor/debug_text.h"
#include "platform/window_channel.h"

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string verb = argv[1];
  if (verb == "send") {
    std::optional<platform::WindowRef> window = platform::WindowRef::find(monitor::kMonitorTitle);
    if (!window) return 1;
    for (int i = 2; i < argc; ++i)
      if (!window->sendCopyData(0, argv[i], static_cast<uint32_t>(std::strlen(argv[i]) + 1))) return 2;
    return 0;
  }
  const uint8_t sw = static_cast<uint8_t>(std::atoi(argv[2]));
  monitor::MonitorBindings lib;
  if (!lib.bind()) return 100;
  if (verb == "activate") {
    const uint16_t result = lib.ActiveBoard(sw);
    if (result == 0) lib.CloseBoard(sw);
    return result;
  }
  if (verb == "hold") {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    const uint16_t result = lib.ActiveBoard(sw);
    std::printf("held %u\n", result);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&set, &signal);
    if (result == 0) lib.CloseBoard(sw);
    return 0;
  }
  return 64;
}
