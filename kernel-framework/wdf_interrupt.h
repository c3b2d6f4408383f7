// Interrupt objects. While connected, two threads wait for the device's interrupt line and for the
// deferred routine. The one that takes the line runs the service routine while the line stays
// asserted, at most kMaxServiceCalls times in a row; the deferred routine the service routine
// queued then runs right after on the same thread, as a real one runs on the interrupted processor
// soon after the interrupt, never inside the service routine. While one thread is in a deferred
// routine the other takes the line, so a slow deferred routine never holds the service routine
// off; two deferred routines of one interrupt never run at once. Queuing a deferred routine that
// is already queued reports FALSE and changes nothing.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kernel-framework/service_pass.h"
#include "kernel-framework/wdf_object.h"
#include "kernel-framework/wdf_queue.h"
#include "platform/hand_off.h"


using PFN_WDF_INTERRUPT_ISR = BOOLEAN (*)(WDFINTERRUPT interrupt, ULONG messageId);
using PFN_WDF_INTERRUPT_DPC = void (*)(WDFINTERRUPT interrupt, WDFOBJECT associatedObject);

struct WDF_INTERRUPT_CONFIG {
  PVOID SpinLock = nullptr;  // no framework lock is offered
  WDF_TRI_STATE ShareVector = WdfUseDefault;
  BOOLEAN FloatingSave = FALSE;
  BOOLEAN AutomaticSerialization = FALSE;
  PFN_WDF_INTERRUPT_ISR EvtInterruptIsr = nullptr;
  PFN_WDF_INTERRUPT_DPC EvtInterruptDpc = nullptr;
};

void WDF_INTERRUPT_CONFIG_INIT(WDF_INTERRUPT_CONFIG* config, PFN_WDF_INTERRUPT_ISR isr, PFN_WDF_INTERRUPT_DPC dpc);

NTSTATUS WdfInterruptCreate(WDFDEVICE device, const WDF_INTERRUPT_CONFIG* config,
                            const WDF_OBJECT_ATTRIBUTES* attributes, WDFINTERRUPT* interrupt);
BOOLEAN WdfInterruptQueueDpcForIsr(WDFINTERRUPT interrupt);
WDFDEVICE WdfInterruptGetDevice(WDFINTERRUPT interrupt);

namespace sim {
class PciDevice;
}

namespace kmdf {

class Interrupt : public Object {
 public:
  Interrupt(Device* device, const WDF_INTERRUPT_CONFIG& config, const WDF_OBJECT_ATTRIBUTES* attributes);
  ~Interrupt() override;

  // Service routine calls per pass while the line stays asserted; the rest waits for the next
  // pass, after the deferred routine, so that a stuck line cannot starve it.
  static constexpr int kMaxServiceCalls = 20;

  Device* device() const { return device_; }

  // Connected by the framework after the hardware is prepared and disconnected before it is
  // released. Disconnecting waits for a running service or deferred routine to finish.
  void connect();
  void disconnect();
  BOOLEAN queueDpc();
  // Waits until no service or deferred routine runs or is due, as KeFlushQueuedDpcs does for the
  // deferred ones: with the hardware's line down, none runs afterwards until it is raised again.
  // False when that did not come within `limit`.
  bool flush(std::chrono::milliseconds limit);

  // An interrupt asserted by a request's own access, taken by the thread that runs the request
  // (see interrupt_context.h): one round of service and deferred routine; what is left goes to
  // the interrupt's threads, except a line the round raised again on this thread, which this
  // thread owes anew.
  void serviceOnThisThread();
  void wakeThread();

 private:
  void worker();
  void lineAsserted();
  struct Round {
    ServicePass pass = ServicePass::LineDown;
    bool ranDpc = false;
  };
  // Under m_ (released while the routines run): the service pass if the line is due, then the
  // deferred routine if it is due.
  Round serviceRound(std::unique_lock<std::mutex>& lk, sim::PciDevice* hw);
  // Under m_: work a free thread may take. A deferred routine queued during a service pass is
  // left to the servicing thread, which runs it right after the pass; a line a request's thread
  // owes is left to it, which takes it before it waits or leaves its request (interrupt_context.h).
  bool lineDue() const { return lineSignal_ && !servicing_ && !owed_; }
  bool dpcDue() const { return dpcQueued_ && !dpcRunning_ && !servicing_; }

  Device* device_;
  WDF_INTERRUPT_CONFIG config_;
  std::mutex m_;
  std::condition_variable cv_;
  platform::Doorbell bell_;  // the line was asserted, the deferred routine queued, or disconnecting
  std::atomic<bool> connected_{false};  // written under m_
  bool lineSignal_ = false;
  bool owed_ = false;                    // a request's thread takes the line (interrupt_context.h)
  bool servicing_ = false;               // a thread is in the service routine's pass
  std::thread::id servicingThread_;      // ... this one
  bool dpcQueued_ = false;
  bool dpcRunning_ = false;
  int waiting_ = 0;                      // threads waiting for work
  std::thread threads_[2];
};

}  // namespace kmdf
