#include "kernel-framework/wdf_interrupt.h"

#include <chrono>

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
// The card's answers come in bursts: the next one follows the PC's reaction to the last.
constexpr auto kLineSpin = std::chrono::microseconds(100);
constexpr auto kDpcSpin = std::chrono::microseconds(100);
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
    lineSignal_ = true;  // the line may be asserted already
    dpcQueued_ = false;
  }
  service_ = std::thread([this] { serviceLoop(); });
  dpc_ = std::thread([this] { dpcLoop(); });
  hw->setInterruptHandler([this] { lineAsserted(); });
}

void Interrupt::disconnect() {
  {
    std::lock_guard lk(m_);
    if (!connected_) return;
    connected_ = false;
  }
  if (sim::PciDevice* hw = device_->hardware()) hw->setInterruptHandler({});
  lineBell_.ring();
  dpcBell_.ring();
  cv_.notify_all();
  if (service_.joinable()) service_.join();
  if (dpc_.joinable()) dpc_.join();
}

void Interrupt::lineAsserted() {
  {
    std::lock_guard lk(m_);
    lineSignal_ = true;
  }
  lineBell_.ring();
  cv_.notify_all();
}

BOOLEAN Interrupt::queueDpc() {
  {
    std::lock_guard lk(m_);
    if (dpcQueued_ || !config_.EvtInterruptDpc) return FALSE;
    dpcQueued_ = true;
  }
  dpcBell_.ring();
  cv_.notify_all();
  return TRUE;
}

void Interrupt::serviceLoop() {
  sim::PciDevice* hw = device_->hardware();
  std::unique_lock lk(m_);
  for (;;) {
    platform::spinThenWait(lk, cv_, lineBell_, kLineSpin, [this] { return !connected_ || lineSignal_; });
    if (!connected_) return;
    lineSignal_ = false;
    lk.unlock();
    while (hw->interruptAsserted()) {
      if (!config_.EvtInterruptIsr(this, 0)) {
        // Not taken: wait for a change of the line instead of spinning on it.
        lk.lock();
        cv_.wait_for(lk, std::chrono::milliseconds(1), [this] { return !connected_ || lineSignal_; });
        lineSignal_ = false;
        bool stop = !connected_;
        lk.unlock();
        if (stop) break;
      }
      std::lock_guard guard(m_);
      if (!connected_) break;
    }
    lk.lock();
  }
}

void Interrupt::dpcLoop() {
  std::unique_lock lk(m_);
  for (;;) {
    platform::spinThenWait(lk, cv_, dpcBell_, kDpcSpin, [this] { return !connected_ || dpcQueued_; });
    if (!connected_) return;
    dpcQueued_ = false;  // dequeued before it runs, so the service routine may queue it again
    lk.unlock();
    config_.EvtInterruptDpc(this, device_);
    lk.lock();
  }
}

}  // namespace kmdf
