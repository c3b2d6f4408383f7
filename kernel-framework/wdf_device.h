// Devices: the initialisation record filled by the device-add callback, the device with its typed
// context, its Plug and Play and file-object callbacks, its default queue, interrupt and device
// interfaces, and the file objects (one per open handle).
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel-framework/wdf_interrupt.h"
#include "kernel-framework/wdf_object.h"
#include "kernel-framework/wdf_queue.h"
#include "kernel-framework/wdf_resources.h"

namespace sim {
class PciDevice;
}

using PFN_WDF_DEVICE_PREPARE_HARDWARE = NTSTATUS (*)(WDFDEVICE device, WDFCMRESLIST resourcesRaw,
                                                     WDFCMRESLIST resourcesTranslated);
using PFN_WDF_DEVICE_RELEASE_HARDWARE = NTSTATUS (*)(WDFDEVICE device, WDFCMRESLIST resourcesTranslated);
using PFN_WDF_DEVICE_QUERY_REMOVE = NTSTATUS (*)(WDFDEVICE device);

struct WDF_PNPPOWER_EVENT_CALLBACKS {
  PFN_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware = nullptr;
  PFN_WDF_DEVICE_RELEASE_HARDWARE EvtDeviceReleaseHardware = nullptr;
  PFN_WDF_DEVICE_QUERY_REMOVE EvtDeviceQueryRemove = nullptr;
};
inline void WDF_PNPPOWER_EVENT_CALLBACKS_INIT(WDF_PNPPOWER_EVENT_CALLBACKS* callbacks) { *callbacks = {}; }

using PFN_WDF_DEVICE_FILE_CREATE = void (*)(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT fileObject);
using PFN_WDF_FILE_CLOSE = void (*)(WDFFILEOBJECT fileObject);
using PFN_WDF_FILE_CLEANUP = void (*)(WDFFILEOBJECT fileObject);

enum WDF_FILEOBJECT_CLASS {
  WdfFileObjectInvalid = 0,
  WdfFileObjectNotRequired,
  WdfFileObjectWdfCanUseFsContext,
  WdfFileObjectWdfCanUseFsContext2,
  WdfFileObjectWdfCannotUseFsContexts,
};

struct WDF_FILEOBJECT_CONFIG {
  PFN_WDF_DEVICE_FILE_CREATE EvtDeviceFileCreate = nullptr;
  PFN_WDF_FILE_CLOSE EvtFileClose = nullptr;
  PFN_WDF_FILE_CLEANUP EvtFileCleanup = nullptr;
  WDF_TRI_STATE AutoForwardCleanupClose = WdfUseDefault;
  WDF_FILEOBJECT_CLASS FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
};
void WDF_FILEOBJECT_CONFIG_INIT(WDF_FILEOBJECT_CONFIG* config, PFN_WDF_DEVICE_FILE_CREATE create,
                                PFN_WDF_FILE_CLOSE close, PFN_WDF_FILE_CLEANUP cleanup);

enum WDF_DEVICE_IO_TYPE { WdfDeviceIoUndefined = 0, WdfDeviceIoNeither, WdfDeviceIoBuffered, WdfDeviceIoDirect };

namespace kmdf {

// Filled by the device-add callback; the framework makes it and hands it over.
class DeviceInit {
 public:
  explicit DeviceInit(sim::PciDevice* hardware) : hardware(hardware) {}
  sim::PciDevice* hardware;
  WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
  WDF_DEVICE_IO_TYPE ioType = WdfDeviceIoBuffered;
  WDF_FILEOBJECT_CONFIG file{};
  bool hasFileAttributes = false;
  WDF_OBJECT_ATTRIBUTES fileAttributes{};
  std::unique_ptr<Device> created;  // the device made from this record
};

class FileObject : public Object {
 public:
  FileObject(Device* device, const WDF_OBJECT_ATTRIBUTES* attributes) : Object(attributes), device_(device) {}
  ~FileObject() override { runCleanup(); }
  Device* device() const { return device_; }

 private:
  Device* device_;
};

class Device : public Object {
 public:
  Device(DeviceInit& init, const WDF_OBJECT_ATTRIBUTES* attributes);
  ~Device() override;  // stops the queue and interrupt, runs the context cleanup

  sim::PciDevice* hardware() const { return hardware_; }
  const WDF_PNPPOWER_EVENT_CALLBACKS& pnp() const { return pnp_; }
  Queue* defaultQueue() const { return queue_.get(); }
  Interrupt* interrupt() const { return interrupt_.get(); }
  const std::vector<GUID>& interfaces() const { return interfaces_; }

  NTSTATUS createDefaultQueue(const WDF_IO_QUEUE_CONFIG& config, const WDF_OBJECT_ATTRIBUTES* attributes,
                              WDFQUEUE* queue);
  NTSTATUS createInterrupt(const WDF_INTERRUPT_CONFIG& config, const WDF_OBJECT_ATTRIBUTES* attributes,
                           WDFINTERRUPT* interrupt);
  NTSTATUS addInterface(const GUID& guid);

  // Handles. open() runs the create callback and returns its status with the new file object
  // (null when refused); close() withdraws the handle's requests and runs the close callback once
  // none of them is in progress. closeAll() closes what is still open.
  NTSTATUS open(FileObject** file);
  void close(FileObject* file);
  // The handle's client is gone: what it has queued and not started is cancelled at once.
  void cleanup(FileObject* file);
  void closeAll();
  // Hands a control request of an open handle to the default queue.
  void submit(std::unique_ptr<Request> request);

 private:
  void finishClose(FileObject* file);

  sim::PciDevice* hardware_;
  WDF_PNPPOWER_EVENT_CALLBACKS pnp_;
  WDF_FILEOBJECT_CONFIG fileConfig_;
  bool hasFileAttributes_;
  WDF_OBJECT_ATTRIBUTES fileAttributes_;
  std::vector<GUID> interfaces_;
  std::unique_ptr<Interrupt> interrupt_;
  std::unique_ptr<Queue> queue_;
  std::mutex filesMutex_;
  std::map<FileObject*, std::unique_ptr<FileObject>> files_;
};

}  // namespace kmdf

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, const WDF_PNPPOWER_EVENT_CALLBACKS* callbacks);
void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE ioType);
void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, const WDF_FILEOBJECT_CONFIG* config,
                                      const WDF_OBJECT_ATTRIBUTES* fileAttributes);
// Creates the device from the record; the record is consumed (*init becomes null) on success.
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, const WDF_OBJECT_ATTRIBUTES* attributes, WDFDEVICE* device);
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interfaceClass, const char* referenceString);
WDFQUEUE WdfDeviceGetDefaultQueue(WDFDEVICE device);
WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT file);
