/*
 * Runs a sequential queue. submit dispatches on the caller's thread when nothing is held, current
 * or waiting; otherwise it appends to waiting_, which the queue's thread takes in order. current_
 * names the one request in progress. finish waits for that request's delivery, clears current_,
 * wakes idle_ and runs what withdrawFile left for it. A request its callback leaves pending on a
 * submitter is parked for the queue's thread to finish, and requests taken out of waiting_ are
 * destroyed outside m_, which cancels them.
 */
#include "kernel-framework/wdf_queue.h"

#include "kernel-framework/interrupt_context.h"
#include "kernel-framework/wdf_device.h"
#include "kernel-framework/wdf_request.h"

void WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(WDF_IO_QUEUE_CONFIG* config, WDF_IO_QUEUE_DISPATCH_TYPE dispatch) {
  *config = {};
  config->DefaultQueue = TRUE;
  config->DispatchType = dispatch;
  config->PowerManaged = WdfUseDefault;
}

NTSTATUS WdfIoQueueCreate(WDFDEVICE device, const WDF_IO_QUEUE_CONFIG* config,
                          const WDF_OBJECT_ATTRIBUTES* attributes, WDFQUEUE* queue) {
  if (!device || !config || !queue) return STATUS_INVALID_PARAMETER;
  if (!config->DefaultQueue || config->DispatchType != WdfIoQueueDispatchSequential)
    return STATUS_NOT_SUPPORTED;
  return device->createDefaultQueue(*config, attributes, queue);
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue) { return queue ? queue->device() : nullptr; }

namespace kmdf {

Queue::Queue(Device* device, const WDF_IO_QUEUE_CONFIG& config, const WDF_OBJECT_ATTRIBUTES* attributes)
    : Object(attributes), device_(device), config_(config), thread_([this] { run(); }) {}

Queue::~Queue() {
  // Stopped before runCleanup, so the callback does not run while the queue's thread may still
  // dispatch.
  stop();
  runCleanup();
}

void Queue::stop() {
  {
    std::lock_guard lk(m_);
    stopping_ = true;
  }
  bell_.ring();
  cv_.notify_all();
  // Once stopping_ is set, submit neither parks nor queues, and run returns only with parked_
  // empty, so after the join nothing is left for the thread.
  if (thread_.joinable()) thread_.join();
  std::deque<std::unique_ptr<Request>> left;
  {
    std::unique_lock lk(m_);
    idle_.wait(lk, [this] { return current_ == nullptr; });  // one dispatched on a submitter
    left.swap(waiting_);
  }
  left.clear();  // cancelled by their destructors
}

void Queue::drain() {
  std::unique_lock lk(m_);
  // While held_ is set, run takes nothing from waiting_ and submit queues instead of dispatching.
  held_ = true;
  idle_.wait(lk, [this] { return current_ == nullptr; });
}

void Queue::resume() {
  {
    std::lock_guard lk(m_);
    held_ = false;
  }
  bell_.ring();
  cv_.notify_all();
}

void Queue::submit(std::unique_ptr<Request> request) {
  {
    std::lock_guard lk(m_);
    if (stopping_) return;  // request cancelled when it goes out of scope
    // Keeps arrival order: with one request waiting, a new one goes behind it rather than being
    // dispatched ahead of it.
    if (held_ || current_ || !waiting_.empty()) {
      waiting_.push_back(std::move(request));
      bell_.ring();
      request = nullptr;
    } else {
      current_ = request.get();
    }
  }
  if (!request) {
    cv_.notify_all();
    return;
  }
  dispatch(request.get());
  // The callback returned without completing; the queue's thread takes over the wait so this
  // submitter can return.
  if (!request->completed()) {
    std::lock_guard lk(m_);
    if (!stopping_) {  // the thread is still there to take it
      parked_ = std::move(request);
      bell_.ring();
      cv_.notify_all();
      return;
    }
  }
  finish(std::move(request));
}

std::deque<std::unique_ptr<Request>> Queue::takeWaiting(FileObject* file) {
  std::deque<std::unique_ptr<Request>> taken;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if ((*it)->file() == file) {
      taken.push_back(std::move(*it));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void Queue::cancelWaiting(FileObject* file) {
  std::deque<std::unique_ptr<Request>> cancelled;
  {
    std::lock_guard lk(m_);
    cancelled = takeWaiting(file);
  }
  // Completed as cancelled by their destructors, outside the lock.
}

void Queue::withdrawFile(FileObject* file, std::function<void()> then) {
  std::deque<std::unique_ptr<Request>> cancelled;
  bool runNow = true;
  {
    std::lock_guard lk(m_);
    cancelled = takeWaiting(file);
    // A request already completed counts as done: its client may close right after the reply.
    if (current_ && current_->file() == file && !current_->completed() && thread_.joinable() && !stopping_) {
      afterCurrent_.push_back(std::move(then));
      runNow = false;
    }
  }
  cancelled.clear();
  if (runNow && then) then();
}

void Queue::run() {
  for (;;) {
    std::unique_ptr<Request> request;
    bool dispatched = false;
    {
      std::unique_lock lk(m_);
      platform::spinThenWait(lk, cv_, bell_, platform::kRequestSpin, [this] {
        return parked_ || stopping_ || (!held_ && !current_ && !waiting_.empty());
      });
      // A parked request goes first, even when stopping, since its submitter has already handed it
      // to this thread.
      if (parked_) {
        request = std::move(parked_);
        dispatched = true;
      } else if (stopping_) {
        return;
      } else {
        request = std::move(waiting_.front());
        waiting_.pop_front();
        current_ = request.get();
      }
    }
    if (!dispatched) dispatch(request.get());
    finish(std::move(request));
  }
}

void Queue::finish(std::unique_ptr<Request> request) {
  // Waits for delivery rather than completion, so destroying the request below cannot overlap its
  // complete call.
  request->waitCompleted();
  std::vector<std::function<void()>> after;
  {
    std::lock_guard lk(m_);
    current_ = nullptr;
    after.swap(afterCurrent_);
    // Notified under the lock: a stop() waiting for this may destroy the queue once it is free.
    idle_.notify_all();
    if (!held_ && !waiting_.empty()) {
      bell_.ring();
      cv_.notify_all();
    }
  }
  request.reset();
  for (auto& f : after)
    if (f) f();
}

void Queue::dispatch(Request* request) {
  RequestContext context(device_);
  const size_t out = request->outputLength();
  const size_t in = request->input().size();
  // Without a control callback, every request fails with STATUS_INVALID_DEVICE_REQUEST.
  if (config_.EvtIoDeviceControl)
    config_.EvtIoDeviceControl(this, request, out, in, request->ioControlCode());
  else
    request->complete(STATUS_INVALID_DEVICE_REQUEST, 0);
}

}  // namespace kmdf
