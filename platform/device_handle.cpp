// Client side of a device endpoint: one connection is one open handle.
//
// A request that fits the rings of the memory the connection shares with the server
// (request_channel.h) goes through them, and so does its reply: the client puts the request there
// and kicks the server through the socket only when the server said it sleeps. While the server
// is awake on another processor, its reply usually follows within microseconds, and the client
// polls the reply ring for it about as long as replies on the connection have lately taken
// (ReplyEstimate); a reply later than that, or one that as a rule comes later than polling pays,
// it waits for in the socket, having said it sleeps, until the server's kick. Where the server
// runs on the client's processor, the client gives it the processor between looks for the whole
// window. Both awake, a request costs no system call. A request too big for the rings costs one
// send, and receives of the reply's header and of its output.
//
// Every wait for the server is bounded: the socket's own timeouts bound each send and receive,
// so that a request costs no system call more.
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/connection_page.h"
#include "platform/device_interface.h"
#include "platform/device_wire.h"
#include "platform/hand_off.h"
#include "platform/request_channel.h"
#include "platform/unix_socket.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A server out of room drops a new client before it answers; asked again after this pause.
constexpr auto kOpenRetryPause = std::chrono::milliseconds(5);
// Polls between two looks at the clock.
constexpr unsigned kPollsPerClockRead = 16;

// The wait for one reply in the socket: its deadline, kReplyLimit after the first receive began
// (a request of the rings has only been polled for before), and whether the socket's receive
// timeout was shortened to what was left of it (then set back for the next reply).
struct ReplyWait {
  Clock::time_point deadline{};
  bool received = false;
  bool shortened = false;
};

}  // namespace

struct DeviceHandle::Impl {
  std::mutex mutex;
  UniqueFd fd;  // empty once the connection broke
  SharedMapping page;  // empty when the server offered none
  std::optional<ClientChannel> channel;  // in the page
  // How long replies of an awake server take, and those of a sleeping one, which wakes first.
  ReplyEstimate replyEstimate{kReplySpinLeast, kReplySpin};
  ReplyEstimate wakingEstimate{kReplySpinLeast, kWakingReplySpin};
  // What was received of the server's messages and not used yet: kicks, whole or begun.
  uint8_t inbox[16 * sizeof(wire::ReplyHeader)];
  size_t inboxBytes = 0;

  NTSTATUS transact(uint32_t code, const void* input, uint32_t inputLen, void* output,
                    uint32_t capacity, uint32_t* bytes);
  NTSTATUS throughRing(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                       uint32_t* bytes, NTSTATUS* status, ReplyWait& wait);
  NTSTATUS throughSocket(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                         uint32_t* bytes, NTSTATUS* status, ReplyWait& wait);
  ReplyEstimate& estimateFor(bool* yield);
  void saysItPolls(bool polls);
  void pollForReply(GatedPoll& spin, bool yield);
  NTSTATUS sendMessage(const void* head, size_t headBytes, std::span<const uint8_t> input);
  NTSTATUS receiveSome(void* into, size_t most, size_t* got, ReplyWait& wait);
  NTSTATUS receiveKicks(ReplyWait& wait);
  NTSTATUS receiveReply(std::span<uint8_t> output, wire::ReplyHeader* reply, ReplyWait& wait);
  void disconnect();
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
  if (impl->page) impl->channel.emplace(channelOf(impl->page));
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
  const std::span<const uint8_t> in(static_cast<const uint8_t*>(input), inputLen);
  const std::span<uint8_t> out(static_cast<uint8_t*>(output), capacity);
  ReplyWait wait;
  NTSTATUS status = STATUS_SUCCESS;
  NTSTATUS got = channel && ClientChannel::fits(inputLen, capacity)
                     ? throughRing(code, in, out, bytes, &status, wait)
                     : throughSocket(code, in, out, bytes, &status, wait);
  // The next reply has its whole time again.
  if (got == STATUS_SUCCESS && wait.shortened && !setSocketTimeouts(fd.get(), kReplyLimit, kReplyLimit))
    got = STATUS_DEVICE_NOT_CONNECTED;
  if (got != STATUS_SUCCESS) {
    // A reply that is late may still come, into the next request's place: the connection goes.
    *bytes = 0;
    disconnect();
    return got;
  }
  return status;
}

void DeviceHandle::Impl::disconnect() {
  channel.reset();
  page.reset();
  fd.reset();
  inboxBytes = 0;
}

// The request through the rings; the server is kicked when it said it sleeps, and the reply is
// polled for, or waited for in the socket.
NTSTATUS DeviceHandle::Impl::throughRing(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                                         uint32_t* bytes, NTSTATUS* status, ReplyWait& wait) {
  bool yield = false;
  ReplyEstimate& estimate = estimateFor(&yield);
  // Giving its processor away between looks, the caller lets the server run there, which costs it
  // little; and how long such a wait takes tells more of the other threads on that processor than
  // of the server: the estimate is neither asked nor told.
  const std::chrono::nanoseconds poll = yield ? estimate.most() : estimate.next();
  saysItPolls(poll.count() > 0);
  // The server took every earlier request before it replied to it, or it has wrecked the ring.
  if (channel->send(code, input, uint32_t(output.size())) != RingStatus::Ok) return STATUS_DEVICE_NOT_CONNECTED;
  if (channel->serverSleeps()) {
    const wire::RequestHeader kick{wire::kKickMagic, 0, 0, 0};
    if (NTSTATUS st = sendMessage(&kick, sizeof kick, {}); st != STATUS_SUCCESS) return st;
  }
  std::optional<GatedPoll> spin;
  if (poll.count() > 0) {
    spin.emplace(poll);
    pollForReply(*spin, yield);
  }
  if (!channel->replyPending()) saysItPolls(false);
  while (!channel->replyPending()) {
    channel->sleeping();
    if (channel->replyPending()) break;
    if (NTSTATUS st = receiveKicks(wait); st != STATUS_SUCCESS) return st;
  }
  channel->awake();
  // Told how long the whole wait took, polled or slept for, the estimate learns how long to poll.
  if (spin && spin->polled() && !yield) estimate.record(spin->elapsed());
  switch (channel->takeReply(output, status, bytes)) {
    case ChannelTake::Taken: return STATUS_SUCCESS;
    default: return STATUS_DEVICE_NOT_CONNECTED;  // nonsense where the reply should be
  }
}

// The estimate of how long the reply to the request about to be sent takes: that of an awake
// server, or that of a sleeping one, which wakes first. Where the server runs (or ran last, and
// may be woken) on the caller's processor, the caller gives the processor away between looks
// (*yield), for polling there would keep the server from it. Tells the server where it runs.
ReplyEstimate& DeviceHandle::Impl::estimateFor(bool* yield) {
  ConnectionHints* hints = hintsOf(page);
  const int cpu = currentCpu();
  *yield = cpu >= 0 && hints->serverCpu.load(std::memory_order_relaxed) == cpu;
  // Written only when it changes: the server reads it after every request.
  if (hints->clientCpu.load(std::memory_order_relaxed) != cpu) hints->clientCpu.store(cpu, std::memory_order_relaxed);
  return channel->serverAwake() ? replyEstimate : wakingEstimate;
}

// Whether the client polls for the reply to its request in flight, told to the server on the page
// (written only when it changes): a client asleep has to be woken before its next request.
void DeviceHandle::Impl::saysItPolls(bool polls) {
  std::atomic<uint32_t>& word = hintsOf(page)->clientPolls;
  if ((word.load(std::memory_order_relaxed) != 0) != polls) word.store(polls ? 1 : 0, std::memory_order_relaxed);
}

// Between looks at the clock a few polls, or one where the processor is given away: other threads
// may keep it for milliseconds then.
void DeviceHandle::Impl::pollForReply(GatedPoll& spin, bool yield) {
  const unsigned clockEvery = yield ? 1 : kPollsPerClockRead;
  for (unsigned polls = 0; !channel->replyPending(); ++polls) {
    if (polls % clockEvery == 0 && !spin.mayPoll()) break;
    if (yield)
      ::sched_yield();
    else
      cpuRelax();
  }
  spin.stop();
}

// The request through the socket, and its reply.
NTSTATUS DeviceHandle::Impl::throughSocket(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                                           uint32_t* bytes, NTSTATUS* status, ReplyWait& wait) {
  const wire::RequestHeader head{wire::kRequestMagic, code, uint32_t(input.size()), uint32_t(output.size())};
  if (NTSTATUS st = sendMessage(&head, sizeof head, input); st != STATUS_SUCCESS) return st;
  wire::ReplyHeader reply{};
  if (NTSTATUS st = receiveReply(output, &reply, wait); st != STATUS_SUCCESS) return st;
  *status = reply.status;
  *bytes = reply.bytes;
  return STATUS_SUCCESS;
}

NTSTATUS DeviceHandle::Impl::sendMessage(const void* head, size_t headBytes, std::span<const uint8_t> input) {
  iovec iov[2] = {{const_cast<void*>(head), headBytes},
                  {const_cast<uint8_t*>(input.data()), input.size()}};
  if (sendAll(fd.get(), iov, input.empty() ? 1 : 2)) return STATUS_SUCCESS;
  return errno == EAGAIN || errno == EWOULDBLOCK ? STATUS_IO_TIMEOUT : STATUS_DEVICE_NOT_CONNECTED;
}

// One receive of at most `most` bytes by the wait's deadline: the socket's receive timeout is
// kReplyLimit, shortened to what is left when the wait goes on after a first receive.
NTSTATUS DeviceHandle::Impl::receiveSome(void* into, size_t most, size_t* got, ReplyWait& wait) {
  if (wait.received) {
    const auto left = wait.deadline - Clock::now();
    if (left <= Clock::duration(0)) return STATUS_IO_TIMEOUT;
    if (!setSocketTimeouts(fd.get(), kReplyLimit, left)) return STATUS_DEVICE_NOT_CONNECTED;
    wait.shortened = true;
  } else {
    wait.deadline = Clock::now() + kReplyLimit;
    wait.received = true;
  }
  const ssize_t n = ::recv(fd.get(), into, most, 0);
  *got = n > 0 ? size_t(n) : 0;
  if (n > 0 || (n < 0 && errno == EINTR)) return STATUS_SUCCESS;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return STATUS_IO_TIMEOUT;
  return STATUS_DEVICE_NOT_CONNECTED;
}

// Asleep in the socket until the server's kick (or one it sent for an earlier reply that was
// polled for meanwhile): only kicks may come while a request of the rings is in flight.
NTSTATUS DeviceHandle::Impl::receiveKicks(ReplyWait& wait) {
  size_t got = 0;
  if (NTSTATUS st = receiveSome(inbox + inboxBytes, sizeof inbox - inboxBytes, &got, wait); st != STATUS_SUCCESS)
    return st;
  inboxBytes += got;
  size_t at = 0;
  for (; inboxBytes - at >= sizeof(wire::ReplyHeader); at += sizeof(wire::ReplyHeader)) {
    wire::ReplyHeader m;
    std::memcpy(&m, inbox + at, sizeof m);
    if (m.magic != wire::kKickMagic) return STATUS_DEVICE_NOT_CONNECTED;
  }
  std::memmove(inbox, inbox + at, inboxBytes - at);
  inboxBytes -= at;
  return STATUS_SUCCESS;
}

// The reply's header, after any kicks, and its output straight into the caller's buffer, never
// past its capacity.
NTSTATUS DeviceHandle::Impl::receiveReply(std::span<uint8_t> output, wire::ReplyHeader* reply, ReplyWait& wait) {
  for (;;) {
    while (inboxBytes < sizeof *reply) {
      size_t got = 0;
      if (NTSTATUS st = receiveSome(inbox + inboxBytes, sizeof *reply - inboxBytes, &got, wait); st != STATUS_SUCCESS)
        return st;
      inboxBytes += got;
    }
    std::memcpy(reply, inbox, sizeof *reply);
    inboxBytes = 0;  // never more: reads stop at a header's end
    if (reply->magic != wire::kKickMagic) break;
  }
  if (reply->magic != wire::kReplyMagic || reply->bytes > output.size()) return STATUS_DEVICE_NOT_CONNECTED;
  for (size_t have = 0; have < reply->bytes;) {
    size_t got = 0;
    if (NTSTATUS st = receiveSome(output.data() + have, reply->bytes - have, &got, wait); st != STATUS_SUCCESS)
      return st;
    have += got;
  }
  return STATUS_SUCCESS;
}

}  // namespace platform
