// Requests: a control request with its input and output buffers (buffered: separate copies), or
// the create request of a new handle. Completed exactly once with a status and a byte count.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel-framework/wdf_object.h"

namespace platform {
class PendingRequest;
}

namespace kmdf {

class Request : public Object {
 public:
  enum class Kind { Create, DeviceControl };

  // A control request arriving from a client.
  Request(std::unique_ptr<platform::PendingRequest> pending, FileObject* file);
  // The create request of a handle; the framework reads its status after the create callback.
  explicit Request(FileObject* file);
  ~Request() override;  // a request never completed is completed with STATUS_CANCELLED

  Kind kind() const { return kind_; }
  FileObject* file() const { return file_; }
  ULONG ioControlCode() const { return code_; }
  std::vector<UCHAR>& input() { return input_; }
  // The output buffer is made when the driver first asks for it: a request waiting in a queue holds
  // no room yet for what the client may take back.
  std::vector<UCHAR>& output();
  size_t outputLength() const { return outputLength_; }

  void complete(NTSTATUS status, ULONG_PTR information);
  bool completed() const;
  void waitCompleted();
  NTSTATUS status() const;

 private:
  Kind kind_;
  FileObject* file_;
  ULONG code_ = 0;
  std::vector<UCHAR> input_;
  size_t outputLength_ = 0;
  std::vector<UCHAR> output_;
  std::unique_ptr<platform::PendingRequest> pending_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool completed_ = false;
  bool delivered_ = false;  // the completion has reached the client
  NTSTATUS status_ = STATUS_PENDING;
};

}  // namespace kmdf

// The buffers of a request; STATUS_BUFFER_TOO_SMALL when the buffer is empty or shorter than the
// minimum. Length may be null.
NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimumRequiredLength, PVOID* buffer,
                                       size_t* length);
NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimumRequiredSize, PVOID* buffer,
                                        size_t* length);
void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information);
void WdfRequestComplete(WDFREQUEST request, NTSTATUS status);
WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request);
