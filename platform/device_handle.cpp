// Client side of a device endpoint: one connection is one open handle.
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/device_interface.h"
#include "platform/device_wire.h"
#include "platform/hand_off.h"
#include "platform/unix_socket.h"

namespace platform {

struct DeviceHandle::Impl {
  std::mutex mutex;
  UniqueFd fd;  // empty once the connection broke
  SpinEstimate replyEstimate;  // whether replies come within kReplySpin

  NTSTATUS transact(uint32_t code, const void* input, uint32_t inputLen, void* output,
                    uint32_t capacity, uint32_t* bytes);
  bool receiveReply(void* output, uint32_t capacity, wire::ReplyHeader* reply);
};

std::unique_ptr<DeviceHandle> DeviceHandle::open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  impl->fd = connectUnix(path);
  if (!impl->fd || !peerIsSameUser(impl->fd.get())) return nullptr;
  wire::OpenHello hello{wire::kOpenMagic, wire::kVersion};
  iovec iov{&hello, sizeof hello};
  wire::OpenReply reply{};
  if (!sendAll(impl->fd.get(), &iov, 1) || !recvAll(impl->fd.get(), &reply, sizeof reply))
    return nullptr;
  if (reply.magic != wire::kOpenMagic || !NT_SUCCESS(reply.status)) return nullptr;
  return std::unique_ptr<DeviceHandle>(new DeviceHandle(std::move(impl)));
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
  wire::RequestHeader head{wire::kRequestMagic, code, inputLen, capacity};
  iovec iov[2] = {{&head, sizeof head}, {const_cast<void*>(input), inputLen}};
  wire::ReplyHeader reply{};
  if (!sendAll(fd.get(), iov, inputLen ? 2 : 1) || !receiveReply(output, capacity, &reply)) {
    fd.reset();
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  *bytes = reply.bytes;
  return reply.status;
}

// Reads the reply header and its output in as few calls as the stream allows; the output lands
// straight in the caller's buffer and never past capacity.
bool DeviceHandle::Impl::receiveReply(void* output, uint32_t capacity, wire::ReplyHeader* reply) {
  size_t got = 0;
  size_t expected = sizeof *reply + capacity;  // upper bound until the header is in
  auto* out = static_cast<uint8_t*>(output);
  SpinBudget spin(replyEstimate, kReplySpin);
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
    ssize_t n = ::recvmsg(fd.get(), &msg, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A quick reply is picked up by polling briefly: waking a sleeping thread on another
      // processor costs more than the whole request.
      if (spin.mayPoll()) {
        ::sched_yield();  // lets the server run when it shares our processor
        continue;
      }
      n = ::recvmsg(fd.get(), &msg, 0);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bool hadHeader = got >= sizeof *reply;
    got += size_t(n);
    if (!hadHeader && got >= sizeof *reply) {
      if (reply->magic != wire::kReplyMagic || reply->bytes > capacity) return false;
      expected = sizeof *reply + reply->bytes;
      if (got > expected) return false;  // more than the server announced
    }
  }
  return true;
}

}  // namespace platform
