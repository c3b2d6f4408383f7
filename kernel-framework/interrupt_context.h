// The processor a thread of the driver host stands for, as far as interrupts go. A thread that
// runs a request of a device is the processor the device interrupts when the request's own access
// asserts the line: it takes the interrupt itself, as a real interrupt is taken by the processor
// that is running, instead of waking an interrupt thread for it. The thread then owes the
// interrupt, and the interrupt's own threads leave it alone.
//
// The rule: a line that is up is always taken. The thread that owes it takes it right after the
// access that raised it, as a processor takes an interrupt before its next instruction, where it
// may run the routines (no spin lock held, as at a raised level, and none of the interrupt's
// routines running on it); else before it waits for anything and before it leaves its request,
// again and again while the routines it runs raise the line anew (the deferred routine switching
// the card's interrupt back on), until it owes nothing. Where it may not run the routines, before
// it blocks on a lock (whose holder may wait for the interrupt), and after kOwnRounds rounds in a
// row, it hands the interrupt to the interrupt's threads instead. Both ways end with the thread
// owing nothing; settle() in interrupt_context.cpp is the one place that does it.
#pragma once

namespace kmdf {

class Device;
class Interrupt;

// For the scope of one request of `device` on this thread; takes what it owes on exit.
class RequestContext {
 public:
  explicit RequestContext(Device* device);
  ~RequestContext();
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

 private:
  Device* previous_;
};

namespace interrupt_context {

// Rounds of service and deferred routine one owing thread runs in a row before the rest goes to
// the interrupt's threads, so that a card that keeps raising its line does not hold a request.
inline constexpr int kOwnRounds = 4;

// From the interrupt's line handler on the asserting thread: true when this thread runs a
// request of `device` and so owes the interrupt (the caller then wakes nobody).
bool takeLater(Interrupt* interrupt, Device* device);
// At a wait: takes what this thread owes, here where it may, else by the interrupt's threads.
void takeOwed();
// After a register access: takes what this thread owes here, when it may run the routines now;
// else it stays owed until the next wait.
void takeAfterAccess();
// Before blocking: hands what this thread owes to the interrupt's threads.
void handOverOwed();
// Spin locks held and the interrupt's own routines run on this thread keep an owed interrupt from
// running here, as the raised level of a processor would.
void raiseLevel();
void lowerLevel();

}  // namespace interrupt_context
}  // namespace kmdf
