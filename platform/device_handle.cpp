// Client side of a device endpoint: one connection is one open handle.
//
// A request costs one send and one receive of the reply's header and output together. While the
// server is awake on another processor, its reply usually follows within microseconds: the client
// polls the count of replies on the page it shares with the server, not the socket, and then
// reads. While the server sleeps, it must be woken first, and the receive itself is the wait;
// unless the caller sends its requests back to back, when the server soon stays awake for them if
// the client does not sleep in between.
//
// Every wait for the server is bounded: the socket's own timeouts bound each send and receive,
// so that a request costs no system call more.
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/connection_page.h"
#include "platform/device_interface.h"
#include "platform/device_wire.h"
#include "platform/hand_off.h"
#include "platform/unix_socket.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A server out of room drops a new client before it answers; asked again after this pause.
constexpr auto kOpenRetryPause = std::chrono::milliseconds(5);

}  // namespace

struct DeviceHandle::Impl {
  std::mutex mutex;
  UniqueFd fd;  // empty once the connection broke
  SharedMapping page;  // empty when the server offered none
  uint32_t requestsSent = 0;
  SpinEstimate replyEstimate;   // whether replies of an awake server come within kReplySpin
  SpinEstimate wakingEstimate;  // whether those of a sleeping one come within kWakingReplySpin
  std::chrono::steady_clock::time_point lastReply{};

  NTSTATUS transact(uint32_t code, const void* input, uint32_t inputLen, void* output,
                    uint32_t capacity, uint32_t* bytes);
  std::chrono::nanoseconds pollWindow(ConnectionPage& shared);
  void awaitReply(uint32_t repliesBefore, SpinBudget& spin);
  NTSTATUS receiveReply(void* output, uint32_t capacity, wire::ReplyHeader* reply, Clock::time_point deadline);
};

namespace {

// One attempt to open a handle by the deadline. *again: the server closed the connection before
// it answered, so another attempt may find room.
std::unique_ptr<DeviceHandle::Impl> tryOpen(const std::string& path, Clock::time_point deadline, bool* again) {
  *again = false;
  const auto left = [&] { return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()); };
  if (left().count() <= 0) return nullptr;
  auto impl = std::make_unique<DeviceHandle::Impl>();
  impl->fd = connectUnix(path, left());
  if (!impl->fd || !peerIsSameUser(impl->fd.get()) || !setSocketTimeouts(impl->fd.get(), left(), left()))
    return nullptr;
  wire::OpenHello hello{wire::kOpenMagic, wire::kVersion};
  iovec iov{&hello, sizeof hello};
  wire::OpenReply reply{};
  UniqueFd pageFd;
  if (!sendAll(impl->fd.get(), &iov, 1) || !recvAllWithFd(impl->fd.get(), &reply, sizeof reply, &pageFd)) {
    *again = true;  // unless the deadline has passed meanwhile
    return nullptr;
  }
  if (reply.magic != wire::kOpenMagic || !NT_SUCCESS(reply.status)) return nullptr;
  if (!setSocketTimeouts(impl->fd.get(), kReplyLimit, kReplyLimit)) return nullptr;
  if (pageFd) impl->page = mapConnectionPage(pageFd.get());
  return impl;
}

}  // namespace

std::unique_ptr<DeviceHandle> DeviceHandle::open(const std::string& path) {
  const auto deadline = Clock::now() + kOpenLimit;
  for (;;) {
    bool again = false;
    if (auto impl = tryOpen(path, deadline, &again)) return std::unique_ptr<DeviceHandle>(new DeviceHandle(std::move(impl)));
    if (!again || Clock::now() + kOpenRetryPause >= deadline) return nullptr;
    std::this_thread::sleep_for(kOpenRetryPause);
  }
}

DeviceHandle::DeviceHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DeviceHandle::~DeviceHandle() = default;

bool DeviceHandle::control(uint32_t code, const void* input, uint32_t inputLen, void* output,
                           uint32_t outputCapacity, uint32_t* bytesReturned, NTSTATUS* status) {
  uint32_t bytes = 0;
  NTSTATUS st = impl_->transact(code, input, inputLen, output, outputCapacity, &bytes);
  if (bytesReturned) *bytesReturned = bytes;
  if (status) *status = st;
  return NT_SUCCESS(st);
}

NTSTATUS DeviceHandle::Impl::transact(uint32_t code, const void* input, uint32_t inputLen,
                                      void* output, uint32_t capacity, uint32_t* bytes) {
  // Refused here, before anything is sent: the connection stays usable.
  if (inputLen > kMaxRequestBytes || capacity > kMaxRequestBytes ||
      (inputLen > 0 && !input) || (capacity > 0 && !output))
    return STATUS_INVALID_PARAMETER;

  std::lock_guard lock(mutex);
  if (!fd) return STATUS_DEVICE_NOT_CONNECTED;
  ConnectionPage* shared = pageOf(page);
  const std::chrono::nanoseconds poll = shared ? pollWindow(*shared) : std::chrono::nanoseconds(0);
  const uint32_t repliesBefore = shared ? shared->repliesSent.load(std::memory_order_acquire) : 0;
  wire::RequestHeader head{wire::kRequestMagic, code, inputLen, capacity};
  iovec iov[2] = {{&head, sizeof head}, {const_cast<void*>(input), inputLen}};
  wire::ReplyHeader reply{};
  NTSTATUS got = STATUS_SUCCESS;
  if (!sendAll(fd.get(), iov, inputLen ? 2 : 1))
    got = errno == EAGAIN || errno == EWOULDBLOCK ? STATUS_IO_TIMEOUT : STATUS_DEVICE_NOT_CONNECTED;
  const Clock::time_point deadline = Clock::now() + kReplyLimit;
  if (got == STATUS_SUCCESS && shared) shared->requestsSent.store(++requestsSent, std::memory_order_release);
  if (got == STATUS_SUCCESS && poll.count() > 0) {
    // Told how long the whole wait took, the estimate learns whether polling pays.
    SpinBudget spin(poll == kReplySpin ? replyEstimate : wakingEstimate, poll);
    awaitReply(repliesBefore, spin);
    got = receiveReply(output, capacity, &reply, deadline);
  } else if (got == STATUS_SUCCESS) {
    got = receiveReply(output, capacity, &reply, deadline);
  }
  if (got != STATUS_SUCCESS) {
    // A reply that is late may still come, into the next request's place: the connection goes.
    fd.reset();
    page.reset();
    return got;
  }
  lastReply = std::chrono::steady_clock::now();
  *bytes = reply.bytes;
  return reply.status;
}

// How long to poll for the reply to the request about to be sent (0: not at all), told to the
// server on the page: while the server is awake on another processor; briefly while it sleeps but
// the caller sends back to back (so that the server soon stays awake for it).
std::chrono::nanoseconds DeviceHandle::Impl::pollWindow(ConnectionPage& shared) {
  const int cpu = currentCpu();
  const bool elsewhere = cpu < 0 || shared.serverCpu.load(std::memory_order_relaxed) != cpu;
  std::chrono::nanoseconds window(0);
  if (elsewhere && shared.serverAwake.load(std::memory_order_acquire))
    window = kReplySpin;
  else if (elsewhere && std::chrono::steady_clock::now() - lastReply < kReplySpin)
    window = kWakingReplySpin;
  shared.clientPolls.store(window.count() > 0 ? 1 : 0, std::memory_order_relaxed);
  shared.clientCpu.store(cpu, std::memory_order_relaxed);
  return window;
}

// Polls the server's count of replies while the budget lets it; the receive that follows waits
// for whatever is still missing.
void DeviceHandle::Impl::awaitReply(uint32_t repliesBefore, SpinBudget& spin) {
  const ConnectionPage* shared = pageOf(page);
  while (shared->repliesSent.load(std::memory_order_acquire) == repliesBefore && spin.mayPoll()) cpuRelax();
  spin.stop();
}

// Reads the reply header and its output in one receive where the stream allows; the output lands
// straight in the caller's buffer and never past capacity. The socket's receive timeout is
// kReplyLimit; a reply that comes in pieces shortens it to what is left until the deadline.
NTSTATUS DeviceHandle::Impl::receiveReply(void* output, uint32_t capacity, wire::ReplyHeader* reply,
                                          Clock::time_point deadline) {
  size_t got = 0;
  size_t expected = sizeof *reply + capacity;  // upper bound until the header is in
  auto* out = static_cast<uint8_t*>(output);
  bool shortened = false;
  while (got < expected) {
    iovec iov[2];
    int count = 0;
    if (got < sizeof *reply) {
      iov[count++] = {reinterpret_cast<uint8_t*>(reply) + got, sizeof *reply - got};
      if (capacity) iov[count++] = {out, expected - sizeof *reply};
    } else {
      iov[count++] = {out + (got - sizeof *reply), expected - got};
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(count);
    ssize_t n = ::recvmsg(fd.get(), &msg, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return STATUS_IO_TIMEOUT;
    const bool again = n < 0 && errno == EINTR;
    if (n <= 0 && !again) return STATUS_DEVICE_NOT_CONNECTED;
    if (n > 0) {
      bool hadHeader = got >= sizeof *reply;
      got += size_t(n);
      if (!hadHeader && got >= sizeof *reply) {
        if (reply->magic != wire::kReplyMagic || reply->bytes > capacity) return STATUS_DEVICE_NOT_CONNECTED;
        expected = sizeof *reply + reply->bytes;
        if (got > expected) return STATUS_DEVICE_NOT_CONNECTED;  // more than the server announced
      }
    }
    if (got < expected) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration(0)) return STATUS_IO_TIMEOUT;
      if (!setSocketTimeouts(fd.get(), kReplyLimit, left)) return STATUS_DEVICE_NOT_CONNECTED;
      shortened = true;
    }
  }
  // The next reply has its whole time again.
  if (shortened && !setSocketTimeouts(fd.get(), kReplyLimit, kReplyLimit)) return STATUS_DEVICE_NOT_CONNECTED;
  return STATUS_SUCCESS;
}

}  // namespace platform
