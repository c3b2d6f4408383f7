#include "kernel-framework/wdf_interrupt.h"

#include <chrono>

#include "kernel-framework/interrupt_context.h"
#include "kernel-framework/service_pass.h"
#include "kernel-framework/wdf_device.h"
#include "simulation/pci_device.h"

void WDF_INTERRUPT_CONFIG_INIT(WDF_INTERRUPT_CONFIG* config, PFN_WDF_INTERRUPT_ISR isr, PFN_WDF_INTERRUPT_DPC dpc) {
  *config = {};
  config->EvtInterruptIsr = isr;
  config->EvtInterruptDpc = dpc;
}

NTSTATUS WdfInterruptCreate(WDFDEVICE device, const WDF_INTERRUPT_CONFIG* config,
                            const WDF_OBJECT_ATTRIBUTES* attributes, WDFINTERRUPT* interrupt) {
  if (!device || !config || !interrupt || !config->EvtInterruptIsr) return STATUS_INVALID_PARAMETER;
  return device->createInterrupt(*config, attributes, interrupt);
}

BOOLEAN WdfInterruptQueueDpcForIsr(WDFINTERRUPT interrupt) { return interrupt->queueDpc(); }

WDFDEVICE WdfInterruptGetDevice(WDFINTERRUPT interrupt) { return interrupt ? interrupt->device() : nullptr; }

namespace kmdf {
namespace {
// A line whose service routine declines it is looked at again after this, or when it changes.
constexpr auto kDeclinedLinePause = std::chrono::milliseconds(1);
}  // namespace

Interrupt::Interrupt(Device* device, const WDF_INTERRUPT_CONFIG& config, const WDF_OBJECT_ATTRIBUTES* attributes)
    : Object(attributes), device_(device), config_(config) {}

Interrupt::~Interrupt() {
  disconnect();
  runCleanup();
}

void Interrupt::connect() {
  sim::PciDevice* hw = device_->hardware();
  {
    std::lock_guard lk(m_);
    if (connected_ || !hw) return;
    connected_ = true;
    lineSignal_ = false;
    servicing_ = false;
    dpcQueued_ = false;
    dpcRunning_ = false;
  }
  for (auto& t : threads_) t = std::thread([this] { worker(); });
  hw->setInterruptHandler([this] { lineAsserted(); });
  // A line asserted before the handler was in place raised no call. Looked at here, once, rather
  // than by a pass of the interrupt's threads that might still be under way when a request's own
  // access raises the line.
  if (hw->interruptAsserted()) {
    {
      std::lock_guard lk(m_);
      lineSignal_ = true;
      bell_.ring();
    }
    cv_.notify_one();
  }
}

void Interrupt::disconnect() {
  {
    std::lock_guard lk(m_);
    if (!connected_) return;
    connected_ = false;
    bell_.ring();
  }
  if (sim::PciDevice* hw = device_->hardware()) hw->setInterruptHandler({});
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  // A request's thread may be in the routines too.
  std::unique_lock lk(m_);
  cv_.wait(lk, [this] { return !servicing_ && !dpcRunning_; });
}

void Interrupt::lineAsserted() {
  {
    std::lock_guard lk(m_);
    lineSignal_ = true;
    // A pass on this thread still looks at the line; a request on this thread takes it later.
    if (servicing_ && servicingThread_ == std::this_thread::get_id()) return;
    if (interrupt_context::takeLater(this, device_)) {
      owed_ = true;
      return;
    }
    bell_.ring();
  }
  cv_.notify_one();
}

void Interrupt::wakeThread() {
  {
    std::lock_guard lk(m_);
    owed_ = false;
    bell_.ring();
  }
  cv_.notify_one();
}

void Interrupt::serviceOnThisThread() {
  bool left;
  {
    std::unique_lock lk(m_);
    owed_ = false;
    if (!connected_) return;
    interrupt_context::raiseLevel();
    const Round round = serviceRound(lk, device_->hardware());
    interrupt_context::lowerLevel();
    if (!connected_) {
      lk.unlock();
      cv_.notify_all();  // a disconnect waits for the routines to end
      return;
    }
    if (round.pass == ServicePass::NotTaken) lineSignal_ = true;  // looked at again by a thread
    left = lineDue() || dpcDue();
    if (left) bell_.ring();
  }
  if (left) cv_.notify_one();
}

bool Interrupt::flush(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::unique_lock lk(m_);
  while (lineSignal_ || owed_ || servicing_ || dpcQueued_ || dpcRunning_) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The threads tell nobody when they are done: look again shortly (not through cv_, whose
    // notifications are the threads' own).
    lk.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    lk.lock();
  }
  return true;
}

BOOLEAN Interrupt::queueDpc() {
  {
    std::lock_guard lk(m_);
    if (dpcQueued_ || !config_.EvtInterruptDpc) return FALSE;
    dpcQueued_ = true;
    // From the service routine: its thread runs it right after the pass, no hand-off.
    if (servicing_ && servicingThread_ == std::this_thread::get_id()) return TRUE;
    bell_.ring();
  }
  cv_.notify_all();
  return TRUE;
}

void Interrupt::worker() {
  sim::PciDevice* hw = device_->hardware();
  std::unique_lock lk(m_);
  for (;;) {
    // One free thread polls; the other sleeps until it is needed.
    const auto window = waiting_ > 0 ? std::chrono::nanoseconds(0)
                        : servicing_ ? platform::kDpcSpin
                                     : platform::kLineSpin;
    ++waiting_;
    platform::spinThenWait(lk, cv_, bell_, window, [this] { return !connected_ || lineDue() || dpcDue(); });
    --waiting_;
    if (!connected_) return;

    const Round round = serviceRound(lk, hw);
    if (round.pass == ServicePass::Stopped) return;
    if (round.pass == ServicePass::NotTaken) {
      // Declined while asserted: wait for a change of the line instead of spinning on it (at
      // once after a deferred routine, which may have been what the service routine waited for).
      if (!round.ranDpc) cv_.wait_for(lk, kDeclinedLinePause, [this] { return !connected_ || lineSignal_ || dpcDue(); });
      lineSignal_ = true;
    }
  }
}

Interrupt::Round Interrupt::serviceRound(std::unique_lock<std::mutex>& lk, sim::PciDevice* hw) {
  Round round;
  if (lineDue()) {
    lineSignal_ = false;
    servicing_ = true;
    servicingThread_ = std::this_thread::get_id();
    lk.unlock();
    round.pass = runServicePass(
        kMaxServiceCalls, [this] { return connected_.load(); }, [hw] { return hw->interruptAsserted(); },
        [this] { return config_.EvtInterruptIsr(this, 0) != FALSE; });
    lk.lock();
    servicing_ = false;
    servicingThread_ = {};
    if (round.pass == ServicePass::Stopped) return round;
    if (round.pass == ServicePass::Bounded) lineSignal_ = true;  // the rest in the next pass
  }
  if (dpcDue()) {
    round.ranDpc = true;
    dpcQueued_ = false;  // dequeued before it runs, so the service routine may queue it again
    dpcRunning_ = true;
    // Another thread takes the line meanwhile.
    if (lineDue()) {
      bell_.ring();
      cv_.notify_one();
    }
    lk.unlock();
    config_.EvtInterruptDpc(this, device_);
    lk.lock();
    dpcRunning_ = false;
  }
  return round;
}

}  // namespace kmdf
