/*
 * Connects to the device socket, sends the hello and maps the page whose descriptor comes with the
 * reply; then the ring (channel) and the socket (send, kick) can be used in any mix.
 */
#include "platform/tests/support/raw_device_client.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "platform/tests/support/eventually.h"
#include "platform/unix_socket.h"

namespace testsupport {

using namespace platform;

RawDeviceClient::RawDeviceClient(const std::string& path) : fd(connectUnix(path)) {
  wire::OpenHello hello{wire::kOpenMagic, wire::kVersion};
  iovec iov{&hello, sizeof hello};
  wire::OpenReply reply{};
  UniqueFd pageFd;
  // When any step fails, channel stays empty, which ringRequest() and ringReply() check; the
  // reply's fields are not looked at.
  if (!fd || !sendAll(fd.get(), &iov, 1) || !recvAllWithFd(fd.get(), &reply, sizeof reply, &pageFd)) return;
  page = mapConnectionPage(pageFd.get());
  if (page) channel.emplace(channelOf(page));
}

ChannelControl& RawDeviceClient::control() { return *static_cast<ChannelControl*>(channelOf(page)); }

uint8_t* RawDeviceClient::requestData() { return static_cast<uint8_t*>(channelOf(page)) + kChannelRequestData; }

bool RawDeviceClient::send(const wire::RequestHeader& header, std::span<const uint8_t> bytes) {
  iovec iov[2] = {{const_cast<wire::RequestHeader*>(&header), sizeof header},
                  {const_cast<uint8_t*>(bytes.data()), bytes.size()}};
  return sendAll(fd.get(), iov, bytes.empty() ? 1 : 2);
}

bool RawDeviceClient::kickWithoutEnd() {
  // Each send carries 4096 kick headers, so one system call holds many kicks; the loop ends only
  // when a send fails.
  const std::vector<wire::RequestHeader> kicks(4096, {wire::kKickMagic, 0, 0, 0});
  for (;;) {
    iovec iov{const_cast<wire::RequestHeader*>(kicks.data()), kicks.size() * sizeof kicks[0]};
    if (!sendAll(fd.get(), &iov, 1)) return false;
  }
}

bool RawDeviceClient::ringRequest(uint32_t code, std::span<const uint8_t> input, uint32_t outputCapacity) {
  if (!channel || channel->send(code, input, outputCapacity) != RingStatus::Ok) return false;
  // A kick goes only when the server says it sleeps; otherwise the ring alone carries the request.
  return !channel->serverSleeps() || kick();
}

int RawDeviceClient::ringReply(std::span<uint8_t> output, NTSTATUS* status) {
  if (!channel || !eventually([&] { return channel->replyPending(); })) return -1;
  NTSTATUS got = 1;
  uint32_t bytes = 0;
  if (channel->takeReply(output, &got, &bytes) != ChannelTake::Taken) return -1;
  if (status) *status = got;
  // With a status pointer any status gives the byte count, so 12 bytes with an error status give
  // 12; without one the same reply gives -1.
  return status || got == STATUS_SUCCESS ? int(bytes) : -1;
}

bool RawDeviceClient::allRead() const {
  int queued = 0;
  return ::ioctl(fd.get(), SIOCOUTQ, &queued) == 0 && queued == 0;
}

bool RawDeviceClient::dropped() {
  timeval tv{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[256];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    // End of file or a hard error counts as dropped; data that still comes is read and thrown
    // away.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    // A timeout (EAGAIN) or an interrupted recv gives false.
    if (n < 0) return false;
  }
}

}  // namespace testsupport
