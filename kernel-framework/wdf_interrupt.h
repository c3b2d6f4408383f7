// Interrupt objects. While connected, a service thread waits for the device's interrupt line and
// runs the service routine as long as the line stays asserted; the routine queues the deferred
// routine, which runs on a thread of its own. Queuing a deferred routine that is already queued
// reports FALSE and changes nothing.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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

namespace kmdf {

class Interrupt : public Object {
 public:
  Interrupt(Device* device, const WDF_INTERRUPT_CONFIG& config, const WDF_OBJECT_ATTRIBUTES* attributes);
  ~Interrupt() override;

  Device* device() const { return device_; }

  // Connected by the framework after the hardware is prepared and disconnected before it is
  // released. Disconnecting waits for a running service or deferred routine to finish.
  void connect();
  void disconnect();
  BOOLEAN queueDpc();

 private:
  void serviceLoop();
  void dpcLoop();
  void lineAsserted();

  Device* device_;
  WDF_INTERRUPT_CONFIG config_;
  std::mutex m_;
  std::condition_variable cv_;
  platform::Doorbell lineBell_;  // the line was asserted, or disconnecting
  platform::Doorbell dpcBell_;   // the deferred routine was queued, or disconnecting
  bool connected_ = false;
  bool lineSignal_ = false;
  bool dpcQueued_ = false;
  std::thread service_;
  std::thread dpc_;
};

}  // namespace kmdf
