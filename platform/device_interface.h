// Device interfaces: a driver host publishes one endpoint per device, clients list and open them and
// send synchronous control requests. One client connection is one handle (file object).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/ntstatus.h"

namespace platform {

constexpr uint32_t kMaxRequestBytes = 1u << 20;  // input and output capacity limit of one request

// How long a client waits for the server: to open a handle (room to connect, and the answer to its
// hello), and for the reply to each request. The driver may hold a request for some 3.1 s while
// the card acts, and it may wait behind another such request.
constexpr std::chrono::seconds kOpenLimit{2};
constexpr std::chrono::seconds kReplyLimit{10};

// ---- server side (driver host) ----

using FileHandleId = uint64_t;

// One control request in flight. Complete it exactly once, from any thread; later completions are
// ignored, and a request dropped without completion is completed with STATUS_CANCELLED. Output
// beyond outputCapacity() is cut off; an error status (severity 3) carries no output, as with the
// I/O manager. Completing a request whose client has gone, or whose server was destroyed, is harmless.
class PendingRequest {
 public:
  virtual ~PendingRequest() = default;
  virtual FileHandleId file() const = 0;
  virtual uint32_t code() const = 0;
  virtual std::span<const uint8_t> input() const = 0;
  virtual uint32_t outputCapacity() const = 0;
  virtual void complete(NTSTATUS status, std::span<const uint8_t> output) = 0;
};

struct DeviceServerCallbacks {
  // A client opened a handle; a failing status refuses the open. Called on the server's I/O thread;
  // unset means every open succeeds.
  std::function<NTSTATUS(FileHandleId)> onOpen;
  // A control request arrived on an open handle. Called on the server's I/O thread; unset means
  // every request is refused with STATUS_INVALID_DEVICE_REQUEST.
  std::function<void(std::unique_ptr<PendingRequest>)> onRequest;
  // The client went away, by closing or because its process ended: called once per handle whose
  // open succeeded, at once on the I/O thread, also while a request of the handle is in flight, so
  // the driver withdraws what the handle has not started yet (the I/O manager's cleanup). onClose
  // follows once the request in flight is completed. Unset means nothing is withdrawn.
  std::function<void(FileHandleId)> onCleanup;
  // The handle was closed, by the client or because the client process went away. Called once per
  // handle whose open succeeded, on the I/O thread, after the handle's request in flight (if any) was
  // completed. When the server is destroyed it is called for every handle still open, on the
  // destroying thread, even if a request of that handle is still held.
  std::function<void(FileHandleId)> onClose;
};

class DeviceServer {
 public:
  // Publishes the endpoint in the runtime directory; throws std::runtime_error on failure, also when a
  // live server already publishes that instance. Only processes of the same user may connect.
  DeviceServer(const Guid& interfaceGuid, const Guid& setupClass, unsigned instance,
               DeviceServerCallbacks callbacks);
  // Removes the endpoint, stops the I/O thread and drops every connection: clients waiting for a
  // reply, and every later request, get STATUS_DEVICE_NOT_CONNECTED at once. Do not call from a callback.
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  const std::string& path() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- client side (card library) ----

struct DeviceInterfaceEntry {
  std::string path;
  Guid setupClass;
  unsigned instance;
};

// The present endpoints of an interface, in instance order. Endpoints whose server is gone are left out.
std::vector<DeviceInterfaceEntry> listDeviceInterfaces(const Guid& interfaceGuid);

class DeviceHandle {
 public:
  // Null when the endpoint cannot be reached, the server refused the open or did not answer within
  // kOpenLimit. A server that closes the connection before it answers (out of room for the
  // moment) is asked again within that time.
  static std::unique_ptr<DeviceHandle> open(const std::string& path);
  ~DeviceHandle();
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;

  // Synchronous control request, as DeviceIoControl: true when the status is a success status.
  // *bytesReturned and *status are always written; on a broken connection the status is
  // STATUS_DEVICE_NOT_CONNECTED and the call returns at once. A reply that has not come within
  // kReplyLimit gives STATUS_IO_TIMEOUT and breaks the connection (the reply may still come).
  // Lengths above kMaxRequestBytes, or a null buffer with a non-zero length, give
  // STATUS_INVALID_PARAMETER without reaching the server.
  // Thread-safe; requests on one handle are served one after the other.
  bool control(uint32_t code, const void* input, uint32_t inputLen, void* output,
               uint32_t outputCapacity, uint32_t* bytesReturned, NTSTATUS* status = nullptr);

  struct Impl;

 private:
  explicit DeviceHandle(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
