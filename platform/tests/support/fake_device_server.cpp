#include "platform/tests/support/fake_device_server.h"

#include <poll.h>
#include <sys/socket.h>

#include "platform/unix_socket.h"

namespace testsupport {

using namespace platform;

FakeDeviceServer::FakeDeviceServer(const std::string& path) {
  ino_t inode = 0;
  listen_ = listenUnix(path, &inode);
  ::listen(listen_.get(), 4);
}

bool FakeDeviceServer::accept() {
  pollfd p{listen_.get(), POLLIN, 0};
  // Waits at most 10 s, so the accept4 below never blocks on a client that never connects.
  if (::poll(&p, 1, 10000) != 1) return false;
  fd_.reset(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  timeval tv{10, 0};
  // This 10 s receive timeout stays on the socket, so this recvAll and every later receive() fail
  // instead of hanging.
  setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  wire::OpenHello hello{};
  if (!fd_ || !recvAll(fd_.get(), &hello, sizeof hello)) return false;
  UniqueFd pageFd;
  page_ = createConnectionPage(&pageFd);
  if (!page_) return false;
  channel_.emplace(channelOf(page_));
  const wire::OpenReply reply{wire::kOpenMagic, STATUS_SUCCESS};
  return sendFirstWithFd(fd_.get(), &reply, sizeof reply, pageFd.get());
}

bool FakeDeviceServer::receive(wire::RequestHeader* head, std::vector<uint8_t>* input) {
  if (!recvAll(fd_.get(), head, sizeof *head)) return false;
  input->resize(head->inputLength);
  return head->inputLength == 0 || recvAll(fd_.get(), input->data(), input->size());
}

bool FakeDeviceServer::sendReply(std::span<const uint8_t> output) {
  wire::ReplyHeader r{wire::kReplyMagic, STATUS_SUCCESS, uint32_t(output.size())};
  iovec iov[2] = {{&r, sizeof r}, {const_cast<uint8_t*>(output.data()), output.size()}};
  // An empty output sends the header alone.
  return sendAll(fd_.get(), iov, output.empty() ? 1 : 2);
}

bool FakeDeviceServer::kick() {
  wire::ReplyHeader k{wire::kKickMagic, 0, 0};
  iovec iov{&k, sizeof k};
  return sendAll(fd_.get(), &iov, 1);
}

}  // namespace testsupport
