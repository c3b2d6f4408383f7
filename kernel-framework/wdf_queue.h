// I/O queues. The default queue of a device takes every request of the device; a sequential
// queue hands one request at a time to its callbacks, and the next only after the previous one
// has been completed. A request that finds the queue idle is dispatched on the submitting thread,
// with no hand-off; one that arrives while another is in progress waits and is dispatched on the
// queue's own thread.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel-framework/wdf_object.h"
#include "platform/hand_off.h"

enum WDF_IO_QUEUE_DISPATCH_TYPE {
  WdfIoQueueDispatchInvalid = 0,
  WdfIoQueueDispatchSequential,
  WdfIoQueueDispatchParallel,
  WdfIoQueueDispatchManual,
};

enum WDF_TRI_STATE { WdfFalse = 0, WdfTrue = 1, WdfUseDefault = 2 };

using PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL = void (*)(WDFQUEUE queue, WDFREQUEST request, size_t outputBufferLength,
                                                    size_t inputBufferLength, ULONG ioControlCode);
using PFN_WDF_IO_QUEUE_IO_READ = void (*)(WDFQUEUE queue, WDFREQUEST request, size_t length);
using PFN_WDF_IO_QUEUE_IO_WRITE = void (*)(WDFQUEUE queue, WDFREQUEST request, size_t length);
using PFN_WDF_IO_QUEUE_IO_STOP = void (*)(WDFQUEUE queue, WDFREQUEST request, ULONG actionFlags);

struct WDF_IO_QUEUE_CONFIG {
  BOOLEAN DefaultQueue = FALSE;
  WDF_IO_QUEUE_DISPATCH_TYPE DispatchType = WdfIoQueueDispatchInvalid;
  WDF_TRI_STATE PowerManaged = WdfUseDefault;
  PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl = nullptr;
  PFN_WDF_IO_QUEUE_IO_READ EvtIoRead = nullptr;
  PFN_WDF_IO_QUEUE_IO_WRITE EvtIoWrite = nullptr;
  PFN_WDF_IO_QUEUE_IO_STOP EvtIoStop = nullptr;
};

void WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(WDF_IO_QUEUE_CONFIG* config, WDF_IO_QUEUE_DISPATCH_TYPE dispatch);

// Only sequential default queues are offered; other kinds give STATUS_NOT_SUPPORTED.
NTSTATUS WdfIoQueueCreate(WDFDEVICE device, const WDF_IO_QUEUE_CONFIG* config,
                          const WDF_OBJECT_ATTRIBUTES* attributes, WDFQUEUE* queue);
WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue);

namespace kmdf {

class Queue : public Object {
 public:
  Queue(Device* device, const WDF_IO_QUEUE_CONFIG& config, const WDF_OBJECT_ATTRIBUTES* attributes);
  ~Queue() override;  // finishes the request in progress, cancels the waiting ones

  Device* device() const { return device_; }

  // Hands a request to the queue; dispatched at once on the calling thread when the queue is
  // idle. After stop() it is cancelled at once.
  void submit(std::unique_ptr<Request> request);
  // A handle goes away: its waiting requests are cancelled; `then` runs once none of its
  // requests is in progress any more (at once, or after the current one, on the thread that
  // finishes it).
  void withdrawFile(FileObject* file, std::function<void()> then);
  // A handle's client is gone: its waiting requests are cancelled without running.
  void cancelWaiting(FileObject* file);
  void stop();
  // Holds back dispatching and returns once no request is in progress; resume() lets the queue
  // go on. Requests that arrive meanwhile wait. Not to be called from a queue callback.
  void drain();
  void resume();

 private:
  void run();
  void dispatch(Request* request);
  // After the callback of the current request: waits for its completion and lets the next go.
  void finish(std::unique_ptr<Request> request);
  std::deque<std::unique_ptr<Request>> takeWaiting(FileObject* file);  // under m_

  Device* device_;
  WDF_IO_QUEUE_CONFIG config_;
  std::mutex m_;
  std::condition_variable cv_;
  platform::Doorbell bell_;  // a request arrived or the queue stops
  std::deque<std::unique_ptr<Request>> waiting_;
  Request* current_ = nullptr;  // alive while set; cleared under m_ before it is destroyed
  // Dispatched on a submitting thread and left pending by the callback: the queue's thread waits
  // for its completion, so the submitter is free.
  std::unique_ptr<Request> parked_;
  std::vector<std::function<void()>> afterCurrent_;
  bool stopping_ = false;
  bool held_ = false;
  std::condition_variable idle_;
  std::thread thread_;
};

}  // namespace kmdf
