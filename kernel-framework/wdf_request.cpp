/*
 * Carries one client request to its single completion. The constructor copies the client's input
 * and takes the output capacity, and the output buffer is made zeroed on first use. complete sends
 * at most outputLength_ bytes back to the pending request. completed_ stops a second completion,
 * while delivered_, set after the reply is out, is what waitCompleted waits for.
 */
#include "kernel-framework/wdf_request.h"

#include <algorithm>
#include <span>

#include "platform/device_interface.h"

namespace kmdf {

Request::Request(std::unique_ptr<platform::PendingRequest> pending, FileObject* file)
    : kind_(Kind::DeviceControl), file_(file), pending_(std::move(pending)) {
  code_ = pending_->code();
  auto in = pending_->input();
  input_.assign(in.begin(), in.end());
  outputLength_ = pending_->outputCapacity();
}

std::vector<UCHAR>& Request::output() {
  // Any size other than outputLength_ makes a fresh zeroed buffer of that length.
  if (output_.size() != outputLength_) output_.assign(outputLength_, 0);
  return output_;
}

Request::Request(FileObject* file) : kind_(Kind::Create), file_(file) {}

Request::~Request() {
  if (!completed()) complete(STATUS_CANCELLED, 0);
}

void Request::complete(NTSTATUS status, ULONG_PTR information) {
  {
    std::lock_guard lk(m_);
    if (completed_) return;
    completed_ = true;
    status_ = status;
  }
  if (pending_) {
    // Information is capped at the capacity: 64 with a 16-byte buffer returns 16 bytes.
    const size_t n = std::min<size_t>(information, outputLength_);
    // With n zero an empty span goes out without calling output(), so no buffer is made.
    pending_->complete(status, std::span<const uint8_t>(n ? output().data() : nullptr, n));
  }
  // A waiter may destroy the request as soon as it sees this: set and notified under the lock,
  // after the reply is out, and nothing of the request is touched afterwards.
  std::lock_guard lk(m_);
  delivered_ = true;
  cv_.notify_all();
}

bool Request::completed() const {
  std::lock_guard lk(m_);
  return completed_;
}

void Request::waitCompleted() {
  std::unique_lock lk(m_);
  cv_.wait(lk, [this] { return delivered_; });
}

NTSTATUS Request::status() const {
  std::lock_guard lk(m_);
  return status_;
}

}  // namespace kmdf

namespace {

NTSTATUS retrieve(std::vector<UCHAR>& buf, size_t minimum, PVOID* buffer, size_t* length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  // Both outputs are cleared first, so a failure leaves them null and zero; an empty buffer fails
  // even with minimum 0.
  if (buf.empty() || buf.size() < minimum) return STATUS_BUFFER_TOO_SMALL;
  if (buffer) *buffer = buf.data();
  if (length) *length = buf.size();
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer, size_t* length) {
  return retrieve(request->input(), minimum, buffer, length);
}

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer, size_t* length) {
  return retrieve(request->output(), minimum, buffer, length);
}

void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information) {
  request->complete(status, information);
}

void WdfRequestComplete(WDFREQUEST request, NTSTATUS status) { request->complete(status, 0); }

WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request) { return request->file(); }
