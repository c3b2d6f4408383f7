// Arbitrary bytes from one client of a device endpoint. The server must answer with well-formed
// messages, never more output than a request asked for, or drop the client; it must not fault.
// Kicks for the client's rings, which this client never fills, are answered by nothing.
//
// Input: byte 0 chooses how the stream is cut into writes (low 6 bits + 1 bytes each) and, with
// its top bit set, puts a valid hello in front; the rest is what the client sends. With bit 6 set
// instead, the client says a valid hello, puts the rest into its request ring as records of its
// own making, a whole request of its own behind them, and kicks: the server answers through the
// reply ring, every reply well-formed, or drops the client.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/connection_page.h"
#include "platform/device_interface.h"
#include "platform/device_wire.h"
#include "platform/request_channel.h"
#include "platform/unix_socket.h"
#include "platform/tests/support/runtime_dir.h"

namespace {

using namespace platform;

constexpr Guid kInterface{0x3C1E0F5A, 0x6B2D, 0x4E77, {0x90, 0x1A, 0x55, 0x0D, 0xE4, 0x21, 0x8B, 0x03}};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "device server fuzz: %s\n", what);
  std::abort();
}

// How the device completes a request depends on its code, so every completion path is taken.
void serve(std::unique_ptr<PendingRequest> r) {
  std::vector<uint8_t> out(r->input().begin(), r->input().end());
  switch (r->code() & 3) {
    case 0:
      r->complete(STATUS_SUCCESS, out);
      break;
    case 1:
      r->complete(NTSTATUS(0xC0000000u | (r->code() >> 2)), out);  // an error carries no output
      break;
    case 2:
      break;  // dropped: cancelled by its destructor
    case 3:
      out.resize(size_t(r->outputCapacity()) + 17, 0x5A);  // more than asked for: cut off
      r->complete(STATUS_SUCCESS, out);
      break;
  }
}

DeviceServer& server() {
  static testsupport::RuntimeDir dir;  // removed at exit
  static DeviceServer* s = [] {
    DeviceServerCallbacks cb;
    cb.onRequest = serve;
    return new DeviceServer(kInterface, kInterface, 0, std::move(cb));
  }();
  return *s;
}

int connectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("connect");
  return fd;
}

// The output capacities of the complete requests in the stream, as the server should read it.
std::vector<uint32_t> capacitiesOf(const std::vector<uint8_t>& stream, bool* helloOk) {
  std::vector<uint32_t> caps;
  wire::OpenHello hello{};
  *helloOk = stream.size() >= sizeof hello;
  if (!*helloOk) return caps;
  std::memcpy(&hello, stream.data(), sizeof hello);
  *helloOk = hello.magic == wire::kOpenMagic && hello.version == wire::kVersion;
  size_t at = sizeof hello;
  while (*helloOk && stream.size() - at >= sizeof(wire::RequestHeader)) {
    wire::RequestHeader h{};
    std::memcpy(&h, stream.data() + at, sizeof h);
    if (h.magic == wire::kKickMagic) {  // the ring it points at holds nothing: no reply
      at += sizeof h;
      continue;
    }
    if (h.magic != wire::kRequestMagic || h.inputLength > kMaxRequestBytes || h.outputCapacity > kMaxRequestBytes)
      break;
    at += sizeof h;
    if (stream.size() - at < h.inputLength) break;
    at += h.inputLength;
    caps.push_back(h.outputCapacity);
  }
  return caps;
}

// Checks what came back so far against what was sent; returns the number of complete replies. A
// torn last reply is no fault: the server drops a client that misbehaves with its output unsent.
size_t checkReplies(const std::vector<uint8_t>& in, bool helloOk, const std::vector<uint32_t>& caps) {
  if (in.empty()) return 0;
  if (!helloOk) fail("a reply to a client without a valid hello");
  wire::OpenReply open{};
  if (in.size() < sizeof open) return 0;
  std::memcpy(&open, in.data(), sizeof open);
  if (open.magic != wire::kOpenMagic || open.status != STATUS_SUCCESS) fail("bad open reply");
  size_t at = sizeof open;
  size_t index = 0;
  while (in.size() - at >= sizeof(wire::ReplyHeader)) {
    wire::ReplyHeader r{};
    std::memcpy(&r, in.data() + at, sizeof r);
    if (r.magic != wire::kReplyMagic) fail("bad reply magic");
    if (index >= caps.size()) fail("more replies than requests");
    if (r.bytes > caps[index]) fail("more output than the request's capacity");
    if ((uint32_t(r.status) >> 30) == 3 && r.bytes != 0) fail("output with an error status");
    if (in.size() - at - sizeof r < r.bytes) break;
    at += sizeof r + r.bytes;
    ++index;
  }
  return index;
}

// The ring case of bit 6.
void throughTheRing(const std::string& path, const uint8_t* data, size_t size) {
  UniqueFd fd = connectUnix(path);
  if (!fd || !setSocketTimeouts(fd.get(), std::chrono::seconds(30), std::chrono::seconds(30))) fail("connect");
  wire::OpenHello hello{wire::kOpenMagic, wire::kVersion};
  iovec iov{&hello, sizeof hello};
  wire::OpenReply opened{};
  UniqueFd pageFd;
  if (!sendAll(fd.get(), &iov, 1) || !recvAllWithFd(fd.get(), &opened, sizeof opened, &pageFd)) fail("hello");
  SharedMapping page = mapConnectionPage(pageFd.get());
  if (!page) fail("no page");
  auto* control = static_cast<ChannelControl*>(channelOf(page));
  uint8_t* ring = static_cast<uint8_t*>(channelOf(page)) + kChannelRequestData;
  // What the input makes of the ring, and a whole echo request behind it.
  const size_t n = std::min<size_t>(size, kChannelRingBytes - 64);
  if (n) std::memcpy(ring, data, n);
  const wire::RequestHeader last{wire::kRequestMagic, 0, 4, 4};
  const uint32_t lastBytes = sizeof last + 4;
  std::memcpy(ring + n, &lastBytes, 4);
  std::memcpy(ring + n + 4, &last, sizeof last);
  std::memcpy(ring + n + 4 + sizeof last, "ping", 4);
  const uint32_t head = uint32_t(n + 4 + lastBytes);
  control->replies.sleeps.store(1);  // kicked for every reply
  control->requests.head.store(head);
  wire::RequestHeader kick{wire::kKickMagic, 0, 0, 0};
  iovec k{&kick, sizeof kick};
  if (!sendAll(fd.get(), &k, 1)) return;  // dropped already
  ClientChannel channel(channelOf(page));
  for (;;) {
    // Once the server has taken everything, a last reply follows at once or not at all (its
    // request was one of the input's own, which swallowed the last one).
    const bool allTaken = control->requests.tail.load() == head;
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, allTaken ? 100 : 30000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && allTaken) return;
    if (ready <= 0) fail("the server neither answered through the ring nor dropped the client");
    uint8_t buf[4096];
    const ssize_t got = ::recv(fd.get(), buf, sizeof buf, 0);
    if (got <= 0) return;  // dropped
    if (got % sizeof(wire::ReplyHeader)) fail("a kick in pieces");
    for (ssize_t at = 0; at < got; at += sizeof(wire::ReplyHeader)) {
      wire::ReplyHeader m{};
      std::memcpy(&m, buf + at, sizeof m);
      if (m.magic != wire::kKickMagic) fail("something other than a kick on the socket");
    }
    for (;;) {
      uint8_t out[kChannelMaxOutput];
      NTSTATUS status = 0;
      uint32_t bytes = 0;
      const ChannelTake t = channel.takeReply(out, &status, &bytes);
      if (t == ChannelTake::Broken) fail("nonsense in the reply ring");
      if (t == ChannelTake::None) break;
      if ((uint32_t(status) >> 30) == 3 && bytes != 0) fail("output with an error status");
      if (status == STATUS_SUCCESS && bytes == 4 && std::memcmp(out, "ping", 4) == 0) return;  // the last one
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& path = server().path();
  if (data[0] & 0x40) {
    throughTheRing(path, data + 1, size - 1);
    return 0;
  }
  const size_t chunk = (data[0] & 0x3F) + 1;
  std::vector<uint8_t> stream;
  if (data[0] & 0x80) {
    wire::OpenHello hello{wire::kOpenMagic, wire::kVersion};
    auto* h = reinterpret_cast<const uint8_t*>(&hello);
    stream.assign(h, h + sizeof hello);
  }
  stream.insert(stream.end(), data + 1, data + size);
  bool helloOk = false;
  const std::vector<uint32_t> caps = capacitiesOf(stream, &helloOk);

  // Sends everything while reading; ends when the server closes or every request was answered.
  int fd = connectTo(path);
  std::vector<uint8_t> in;
  size_t sent = 0;
  for (;;) {
    const bool allSent = sent == stream.size();
    if (allSent && stream.size() < sizeof(wire::OpenHello)) break;  // the server waits for the rest
    if (allSent && in.size() >= sizeof(wire::OpenReply) && checkReplies(in, helloOk, caps) == caps.size())
      break;
    pollfd p{fd, short(POLLIN | (allSent ? 0 : POLLOUT)), 0};
    const int ready = ::poll(&p, 1, 30000);
    if (ready < 0 && errno == EINTR) continue;  // libFuzzer's timer signal
    if (ready <= 0) {  // generous: a loaded machine stalls, a hung server never goes on
      std::fprintf(stderr, "sent %zu of %zu bytes, received %zu, %zu requests\n", sent, stream.size(), in.size(),
                   caps.size());
      fail("the server neither answered nor closed");
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t buf[65536];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0) break;
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;  // reset by a dropping server
      if (n > 0) in.insert(in.end(), buf, buf + n);
    }
    if (!allSent && (p.revents & POLLOUT)) {
      size_t len = std::min(chunk, stream.size() - sent);
      ssize_t n = ::send(fd, stream.data() + sent, len, MSG_NOSIGNAL);
      if (n > 0)
        sent += size_t(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        sent = stream.size();  // dropped by the server
    }
  }
  ::close(fd);
  checkReplies(in, helloOk, caps);
  return 0;
}
