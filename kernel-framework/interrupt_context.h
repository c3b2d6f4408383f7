// The processor a thread of the driver host stands for, as far as interrupts go. A thread that
// runs a request of a device is the processor the device interrupts when the request's own access
// asserts the line: it takes the interrupt itself at its next wait or when the request returns,
// as a real interrupt is taken by the processor that is running, instead of waking an interrupt
// thread for it. While the thread holds a spin lock it may not run the deferred routine (which
// takes spin locks), and before it blocks on a lock it may not keep the interrupt waiting: then the
// interrupt goes to the interrupt's own threads.
#pragma once

namespace kmdf {

class Device;
class Interrupt;

// For the scope of one request of `device` on this thread; takes an interrupt still owed on exit.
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

// From the interrupt's line handler on the asserting thread: true when this thread runs a
// request of `device` and so takes the interrupt itself later (the caller then wakes nobody).
bool takeLater(Interrupt* interrupt, Device* device);
// At a wait: runs an owed interrupt on this thread, or hands it over while a spin lock is held.
void takeOwed();
// Before blocking: hands an owed interrupt to the interrupt's threads.
void handOverOwed();
// Spin locks held and the interrupt's own routines run on this thread keep an owed interrupt from
// running here, as the raised level of a processor would.
void raiseLevel();
void lowerLevel();

}  // namespace interrupt_context
}  // namespace kmdf
