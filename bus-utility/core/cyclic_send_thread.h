// The software cyclic sending of a plain board: one thread per port, five slots each, counting
// milliseconds. A send error stops the port; the user-interface thread hears of it through a sink.
#pragma once
#include <array>
#include <cstdint>

#include "bus-utility/core/program_state.h"

namespace korvane {

// What a cyclic-send thread stopped after a send error of its port.
struct CyclicStopReport {
  int port = 0;                                     // 0..7
  uint16_t result = 0;                              // the failed send's result code
  uint8_t rowCount = 0;                             // rows[0 .. rowCount - 1] are valid
  std::array<uint8_t, kCyclicSlotsPerPort> rows{};  // rows of the slots that were stopped
};

// Hands a stop to the user-interface thread. Called on the cyclic-send thread; must neither
// block on the user-interface thread nor touch a control.
class CyclicErrorSink {
 public:
  virtual ~CyclicErrorSink() = default;
  virtual void post(const CyclicStopReport& report) = 0;
};

// Serves the five cyclic slots of `port` (0..7) of the open plain board until
// workerStopRequest is set.
void CyclicSendThreadProc(int port, CyclicErrorSink& sink);

}  // namespace korvane
