/*
 * Holds the device setup path and the open handles of each device. The WdfDeviceInit* setters copy
 * settings into the init record, and WdfDeviceCreate turns that record into a kmdf::Device. The
 * Device owns its default queue, its interrupt, its interface GUIDs and its open file objects. The
 * files_ map is guarded by filesMutex_, which is released before any driver callback runs.
 */
#include "kernel-framework/wdf_device.h"

#include "kernel-framework/wdf_request.h"

void WDF_FILEOBJECT_CONFIG_INIT(WDF_FILEOBJECT_CONFIG* config, PFN_WDF_DEVICE_FILE_CREATE create,
                                PFN_WDF_FILE_CLOSE close, PFN_WDF_FILE_CLEANUP cleanup) {
  *config = {};
  config->EvtDeviceFileCreate = create;
  config->EvtFileClose = close;
  config->EvtFileCleanup = cleanup;
}

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, const WDF_PNPPOWER_EVENT_CALLBACKS* callbacks) {
  init->pnp = *callbacks;
}

void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE ioType) { init->ioType = ioType; }

void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, const WDF_FILEOBJECT_CONFIG* config,
                                      const WDF_OBJECT_ATTRIBUTES* fileAttributes) {
  init->file = *config;
  // The flag is recorded so that the device later passes null, not a zeroed fileAttributes, to
  // each FileObject.
  init->hasFileAttributes = fileAttributes != nullptr;
  if (fileAttributes) init->fileAttributes = *fileAttributes;
}

NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, const WDF_OBJECT_ATTRIBUTES* attributes, WDFDEVICE* device) {
  if (!init || !*init || !device) return STATUS_INVALID_PARAMETER;
  // The record owns the new device through created, so the device lives as long as the DeviceInit.
  // A successful call nulls *init, so this check catches a second call made through another copy
  // of the pointer.
  if ((*init)->created) return STATUS_INVALID_DEVICE_STATE;
  (*init)->created = std::make_unique<kmdf::Device>(**init, attributes);
  *device = (*init)->created.get();
  *init = nullptr;
  return STATUS_SUCCESS;
}

NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interfaceClass, const char*) {
  if (!device || !interfaceClass) return STATUS_INVALID_PARAMETER;
  // The reference string is ignored.
  return device->addInterface(*interfaceClass);
}

WDFQUEUE WdfDeviceGetDefaultQueue(WDFDEVICE device) { return device ? device->defaultQueue() : nullptr; }

WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT file) { return file ? file->device() : nullptr; }

namespace kmdf {

Device::Device(DeviceInit& init, const WDF_OBJECT_ATTRIBUTES* attributes)
    : Object(attributes),
      hardware_(init.hardware),
      pnp_(init.pnp),
      fileConfig_(init.file),
      hasFileAttributes_(init.hasFileAttributes),
      fileAttributes_(init.fileAttributes) {}

Device::~Device() {
  // Teardown order is interrupt line, then queue, then the still-open handles. The device's own
  // cleanup runs last.
  if (interrupt_) interrupt_->disconnect();
  if (queue_) queue_->stop();
  closeAll();
  runCleanup();
}

NTSTATUS Device::createDefaultQueue(const WDF_IO_QUEUE_CONFIG& config, const WDF_OBJECT_ATTRIBUTES* attributes,
                                    WDFQUEUE* queue) {
  // A device has one default queue, and a second call fails with *queue left unchanged.
  if (queue_) return STATUS_INVALID_DEVICE_STATE;
  queue_ = std::make_unique<Queue>(this, config, attributes);
  *queue = queue_.get();
  return STATUS_SUCCESS;
}

NTSTATUS Device::createInterrupt(const WDF_INTERRUPT_CONFIG& config, const WDF_OBJECT_ATTRIBUTES* attributes,
                                 WDFINTERRUPT* interrupt) {
  // A second interrupt is reported as a lack of resources, not as a bad state, and *interrupt is
  // left unchanged.
  if (interrupt_) return STATUS_INSUFFICIENT_RESOURCES;  // one line per device
  interrupt_ = std::make_unique<Interrupt>(this, config, attributes);
  *interrupt = interrupt_.get();
  return STATUS_SUCCESS;
}

NTSTATUS Device::addInterface(const GUID& guid) {
  // The linear scan keeps interfaces_ free of duplicates, and registering the same GUID again
  // still returns success.
  for (const GUID& g : interfaces_)
    if (g == guid) return STATUS_SUCCESS;
  interfaces_.push_back(guid);
  return STATUS_SUCCESS;
}

NTSTATUS Device::open(FileObject** file) {
  *file = nullptr;
  // The object is built before the create callback so that the callback can see it. On refusal it
  // is destroyed on return, and its cleanup runs.
  auto object = std::make_unique<FileObject>(this, hasFileAttributes_ ? &fileAttributes_ : nullptr);
  NTSTATUS status = STATUS_SUCCESS;
  // With no create callback, every open succeeds.
  if (fileConfig_.EvtDeviceFileCreate) {
    Request create(object.get());
    fileConfig_.EvtDeviceFileCreate(this, &create, object.get());
    // A create callback must complete the request; one that does not refuses the open.
    status = create.completed() ? create.status() : STATUS_UNSUCCESSFUL;
  }
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard lk(filesMutex_);
  *file = object.get();
  files_.emplace(object.get(), std::move(object));
  return status;
}

void Device::close(FileObject* file) {
  {
    std::lock_guard lk(filesMutex_);
    // An unknown or already closed handle is ignored here. finishClose checks again under the
    // lock, so two closes of one handle remove it once.
    if (!files_.count(file)) return;
  }
  // finishClose is passed to the queue as the step that follows withdrawing the file's requests.
  // With no queue, it runs at once.
  if (queue_)
    queue_->withdrawFile(file, [this, file] { finishClose(file); });
  else
    finishClose(file);
}

void Device::cleanup(FileObject* file) {
  // Only waiting requests are cancelled; EvtFileCleanup is not called here.
  if (queue_) queue_->cancelWaiting(file);
}

void Device::finishClose(FileObject* file) {
  // The owning pointer is moved out under the lock. EvtFileClose runs unlocked, and the object is
  // destroyed after it returns.
  std::unique_ptr<FileObject> object;
  {
    std::lock_guard lk(filesMutex_);
    auto it = files_.find(file);
    if (it == files_.end()) return;
    object = std::move(it->second);
    files_.erase(it);
  }
  if (fileConfig_.EvtFileClose) fileConfig_.EvtFileClose(object.get());
}

void Device::closeAll() {
  // The handles are copied out first, because close takes filesMutex_ and finishClose erases from
  // files_.
  std::vector<FileObject*> open;
  {
    std::lock_guard lk(filesMutex_);
    for (auto& [p, _] : files_) open.push_back(p);
  }
  for (FileObject* f : open) close(f);
}

void Device::submit(std::unique_ptr<Request> request) {
  if (!queue_) return;  // cancelled when dropped
  queue_->submit(std::move(request));
}

}  // namespace kmdf
