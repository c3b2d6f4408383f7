#include "kernel-framework/interrupt_context.h"

#include "kernel-framework/wdf_interrupt.h"

namespace kmdf {
namespace {

struct ThreadContext {
  Device* device = nullptr;     // whose request this thread runs
  Interrupt* owed = nullptr;    // asserted by this thread's own access, not taken yet
  int raised = 0;               // spin locks held, interrupt routines running on this thread
};

thread_local ThreadContext context;

// Returns owing nothing. A round run here may leave the line owed again: its deferred routine
// switched the interrupt back on and the card raised the line at once, on this thread.
void settle(bool mayRunHere) {
  for (int rounds = 0; Interrupt* owed = context.owed; ++rounds) {
    context.owed = nullptr;
    if (mayRunHere && context.raised == 0 && rounds < interrupt_context::kOwnRounds)
      owed->serviceOnThisThread();
    else
      owed->wakeThread();
  }
}

}  // namespace

RequestContext::RequestContext(Device* device) : previous_(context.device) { context.device = device; }

RequestContext::~RequestContext() {
  interrupt_context::takeOwed();
  context.device = previous_;
}

namespace interrupt_context {

bool takeLater(Interrupt* interrupt, Device* device) {
  if (context.device != device || (context.owed && context.owed != interrupt)) return false;
  context.owed = interrupt;
  return true;
}

void takeOwed() { settle(true); }

void takeAfterAccess() {
  if (context.owed && context.raised == 0) settle(true);
}

void handOverOwed() { settle(false); }

void raiseLevel() { ++context.raised; }
void lowerLevel() { --context.raised; }

}  // namespace interrupt_context
}  // namespace kmdf
