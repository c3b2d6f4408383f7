// One pass of an interrupt's service routine over an asserted line, bounded as the kernel's CAN
// drivers bound their interrupt loops: at most `maxCalls` calls, then the rest is left for the
// next pass so that the deferred routine and a disconnect get their turn.
#pragma once

namespace kmdf {

enum class ServicePass {
  LineDown,  // the line went down (or was not up)
  Bounded,   // still asserted after maxCalls calls
  NotTaken,  // the service routine declined the asserted line
  Stopped,   // `go` said stop
};

template <class Go, class Asserted, class Isr>
ServicePass runServicePass(int maxCalls, Go go, Asserted asserted, Isr isr) {
  for (int calls = 0; calls < maxCalls; ++calls) {
    if (!go()) return ServicePass::Stopped;
    if (!asserted()) return ServicePass::LineDown;
    if (!isr()) return ServicePass::NotTaken;
  }
  return asserted() ? ServicePass::Bounded : ServicePass::LineDown;
}

}  // namespace kmdf
