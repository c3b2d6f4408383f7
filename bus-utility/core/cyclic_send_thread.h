// The software cyclic sending of a plain board: one thread per port, five slots each, counting
// milliseconds. A send error stops the port; the user-interface thread hears of it through a sink.
#pragma once
#include "bus-utility/core/cyclic_slots.h"

namespace korvane {

// Hands a stop to the user-interface thread. Called on the cyclic-send thread; must neither
// block on the user-interface thread nor touch a control.
class CyclicErrorSink {
 public:
  virtual ~CyclicErrorSink() = default;
  virtual void post(const CyclicStopReport& report) = 0;
};

// Serves the five cyclic slots of `port` (0..7) of the open plain board until
// workerStopRequest is set. While the port has no active slot the thread sleeps on its wake
// (cyclicWakes), which starting a row rings.
void CyclicSendThreadProc(int port, CyclicErrorSink& sink);

}  // namespace korvane
