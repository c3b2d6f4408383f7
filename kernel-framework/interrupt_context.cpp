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

void takeOwed() {
  Interrupt* owed = context.owed;
  if (!owed) return;
  context.owed = nullptr;
  if (context.raised == 0)
    owed->serviceOnThisThread();
  else
    owed->wakeThread();
}

void handOverOwed() {
  if (Interrupt* owed = context.owed) {
    context.owed = nullptr;
    owed->wakeThread();
  }
}

void raiseLevel() { ++context.raised; }
void lowerLevel() { --context.raised; }

}  // namespace interrupt_context
}  // namespace kmdf
