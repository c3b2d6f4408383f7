#include "bus-utility/core/cyclic_send_thread.h"

namespace korvane {

void CyclicSendThreadProc(int, CyclicErrorSink&) {}

}  // namespace korvane
