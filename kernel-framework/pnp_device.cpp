/*
 * Carries one device through its life: add runs the driver's device-add callback, start fills the
 * resource lists, prepares the hardware, connects the interrupt and may publish servers, and stop
 * undoes all of it. add must succeed before start or any handle call does anything. Endpoint opens
 * and in-process opens share one mutex-guarded map from handle id to file object. Requests find
 * their file there and go to the device, and in-process calls block on a promise until their
 * request completes.
 */
#include "kernel-framework/pnp_device.h"

#include <future>

#include "kernel-framework/wdf_request.h"
#include "platform/device_interface.h"
#include "simulation/pci_device.h"

namespace kmdf {

namespace {

// A request made in-process: completion fulfils a promise the caller waits on.
class LocalRequest : public platform::PendingRequest {
 public:
  LocalRequest(uint64_t file, uint32_t code, std::span<const uint8_t> input, uint32_t capacity,
               std::promise<PnpDevice::Reply> done)
      : file_(file), code_(code), input_(input.begin(), input.end()), capacity_(capacity), done_(std::move(done)) {}
  ~LocalRequest() override {
    // A request dropped uncompleted still fulfils its promise, with STATUS_CANCELLED, so control()
    // returns instead of finding the promise broken.
    if (!completed_) complete(STATUS_CANCELLED, {});
  }
  platform::FileHandleId file() const override { return file_; }
  uint32_t code() const override { return code_; }
  std::span<const uint8_t> input() const override { return input_; }
  uint32_t outputCapacity() const override { return capacity_; }
  void complete(NTSTATUS status, std::span<const uint8_t> output) override {
    // Only the first completion counts; a second set_value would throw.
    if (completed_) return;
    completed_ = true;
    done_.set_value(PnpDevice::Reply{status, std::vector<uint8_t>(output.begin(), output.end())});
  }

 private:
  uint64_t file_;
  uint32_t code_;
  std::vector<uint8_t> input_;
  uint32_t capacity_;
  std::promise<PnpDevice::Reply> done_;
  bool completed_ = false;
};

// One memory descriptor per hardware window, in order, then the interrupt descriptor last, so
// window 0 is descriptor 0.
void fillResources(const sim::DeviceResources& hw, ResourceList& list) {
  list.descriptors.clear();
  for (const auto& m : hw.memory) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR d;
    d.Type = CmResourceTypeMemory;
    d.u.Memory.Start.QuadPart = static_cast<LONG64>(m.start);
    d.u.Memory.Length = m.length;
    list.descriptors.push_back(d);
  }
  CM_PARTIAL_RESOURCE_DESCRIPTOR irq;
  irq.Type = CmResourceTypeInterrupt;
  irq.u.Interrupt.Level = hw.interruptLine;
  irq.u.Interrupt.Vector = hw.interruptVector;
  list.descriptors.push_back(irq);
}

}  // namespace

PnpDevice::PnpDevice(DriverObject& driver, sim::PciDevice& hardware, unsigned instance, const GUID& setupClass)
    : driver_(driver), hardware_(hardware), instance_(instance), setupClass_(setupClass) {}

PnpDevice::~PnpDevice() {
  stop();
  init_.reset();  // deletes the device: queue and interrupt stop, the context cleanup runs
}

WDFDEVICE PnpDevice::device() const { return init_ ? init_->created.get() : nullptr; }

// Fails when there is no device-add callback or the device was already added. A failing callback
// discards the DeviceInit so add can run again, and a callback that succeeds without creating a
// device still fails.
NTSTATUS PnpDevice::add() {
  if (!driver_.driver || !driver_.driver->config().EvtDriverDeviceAdd) return STATUS_INVALID_DEVICE_STATE;
  if (init_) return STATUS_INVALID_DEVICE_STATE;
  init_ = std::make_unique<DeviceInit>(&hardware_);
  NTSTATUS status = driver_.driver->config().EvtDriverDeviceAdd(driver_.driver.get(), init_.get());
  if (!NT_SUCCESS(status)) {
    init_.reset();
    return status;
  }
  return init_->created ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
}

NTSTATUS PnpDevice::start(bool publish) {
  Device* dev = device();
  if (!dev) return STATUS_INVALID_DEVICE_STATE;
  // Raw and translated lists are the same; no address is translated.
  fillResources(hardware_.resources(), raw_);
  fillResources(hardware_.resources(), translated_);
  NTSTATUS status = STATUS_SUCCESS;
  // A missing prepare callback counts as success; the interrupt connects only after a successful
  // prepare.
  if (dev->pnp().EvtDevicePrepareHardware) status = dev->pnp().EvtDevicePrepareHardware(dev, &raw_, &translated_);
  if (NT_SUCCESS(status)) {
    prepared_ = true;
    if (dev->interrupt()) {
      dev->interrupt()->connect();
      interruptConnected_ = true;
    }
  }
  // Servers are published even when preparation failed. Their callbacks capture this object, which
  // is why stop() clears them before anything else.
  if (publish) {
    for (const GUID& g : dev->interfaces()) {
      platform::DeviceServerCallbacks cb;
      cb.onOpen = [this](platform::FileHandleId id) { return openFile(id); };
      cb.onRequest = [this](std::unique_ptr<platform::PendingRequest> r) {
        uint64_t id = r->file();
        submit(id, std::move(r));
      };
      cb.onCleanup = [this](platform::FileHandleId id) { cleanupFile(id); };
      cb.onClose = [this](platform::FileHandleId id) { closeFile(id); };
      servers_.push_back(std::make_unique<platform::DeviceServer>(g, setupClass_, instance_, std::move(cb)));
    }
  }
  return status;
}

void PnpDevice::releaseHardware() {
  Device* dev = device();
  if (!dev) return;
  // As a stop does: the request in progress finishes with the interrupt and the windows still
  // there; the ones after it find the device released.
  Queue* queue = prepared_ ? dev->defaultQueue() : nullptr;
  if (queue) queue->drain();
  // The flags make a repeated call do nothing: the disconnect and the release callback each happen
  // at most once per start.
  if (interruptConnected_) {
    dev->interrupt()->disconnect();
    interruptConnected_ = false;
  }
  if (prepared_) {
    prepared_ = false;
    if (dev->pnp().EvtDeviceReleaseHardware) dev->pnp().EvtDeviceReleaseHardware(dev, &translated_);
  }
  if (queue) queue->resume();
}

void PnpDevice::stop() {
  Device* dev = device();
  // Runs even when no device was ever added, so endpoints always go away.
  servers_.clear();
  if (!dev) return;
  if (dev->defaultQueue()) dev->defaultQueue()->stop();  // finishes the request in progress
  {
    // Ids are forgotten before closeAll, so a later request on one completes with
    // STATUS_DEVICE_NOT_CONNECTED and a later close does nothing.
    std::lock_guard lk(handlesMutex_);
    handles_.clear();
  }
  dev->closeAll();
  releaseHardware();
}

NTSTATUS PnpDevice::queryRemove() {
  Device* dev = device();
  if (!dev) return STATUS_INVALID_DEVICE_STATE;
  return dev->pnp().EvtDeviceQueryRemove ? dev->pnp().EvtDeviceQueryRemove(dev) : STATUS_SUCCESS;
}

std::vector<std::string> PnpDevice::endpoints() const {
  std::vector<std::string> paths;
  for (const auto& s : servers_) paths.push_back(s->path());
  return paths;
}

NTSTATUS PnpDevice::openFile(uint64_t id) {
  Device* dev = device();
  if (!dev) return STATUS_DEVICE_NOT_CONNECTED;
  FileObject* file = nullptr;
  NTSTATUS status = dev->open(&file);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard lk(handlesMutex_);
  handles_[id] = file;
  return status;
}

// The mutex is held only for the lookup, so the device's submit, which may dispatch on this
// thread, runs unlocked.
void PnpDevice::submit(uint64_t id, std::unique_ptr<platform::PendingRequest> pending) {
  FileObject* file = nullptr;
  {
    std::lock_guard lk(handlesMutex_);
    auto it = handles_.find(id);
    if (it != handles_.end()) file = it->second;
  }
  if (!file) {
    pending->complete(STATUS_DEVICE_NOT_CONNECTED, {});
    return;
  }
  device()->submit(std::make_unique<Request>(std::move(pending), file));
}

void PnpDevice::cleanupFile(uint64_t id) {
  if (FileObject* file = fileOf(id)) device()->cleanup(file);
}

// The entry is erased under the lock before the device close, so a repeated or concurrent close of
// the same id returns early and each file is closed once.
void PnpDevice::closeFile(uint64_t id) {
  FileObject* file = nullptr;
  {
    std::lock_guard lk(handlesMutex_);
    auto it = handles_.find(id);
    if (it == handles_.end()) return;
    file = it->second;
    handles_.erase(it);
  }
  device()->close(file);
}

// In-process ids count up from 1 << 62 in the same map as endpoint ids. An id is used up even when
// the open fails, and a failed open reports handle 0.
NTSTATUS PnpDevice::open(uint64_t* handle) {
  uint64_t id;
  {
    std::lock_guard lk(handlesMutex_);
    id = nextLocalHandle_++;
  }
  NTSTATUS status = openFile(id);
  *handle = NT_SUCCESS(status) ? id : 0;
  return status;
}

PnpDevice::Reply PnpDevice::control(uint64_t handle, uint32_t code, std::span<const uint8_t> input,
                                    uint32_t outputCapacity) {
  std::promise<Reply> done;
  auto result = done.get_future();
  submit(handle, std::make_unique<LocalRequest>(handle, code, input, outputCapacity, std::move(done)));
  return result.get();
}

void PnpDevice::close(uint64_t handle) { closeFile(handle); }

FileObject* PnpDevice::fileOf(uint64_t handle) {
  std::lock_guard lk(handlesMutex_);
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

}  // namespace kmdf
