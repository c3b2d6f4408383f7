// A device connection's shared-memory channel, driven by both sides while a third party writes
// anything anywhere into the memory they share, as a misbehaving peer could. Neither side may read
// or write outside the memory and the buffers it was given (the address sanitizer watches), a
// request the server takes and a reply the client takes must be well-formed, and while nobody
// scribbles, what one side sends is what the other takes.
//
// Input: a program of steps, one byte each plus the bytes the step reads:
//   0 client sends (input length, capacity)    1 server takes
//   2 server replies (output length, status)   3 client takes a reply (capacity)
//   4 scribble (offset, length, bytes)         5 a control word (which, value)
//   6 either side says it sleeps or wakes      7 either side looks
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/request_channel.h"

namespace {

using namespace platform;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "request channel fuzz: %s\n", what);
  std::abort();
}

struct alignas(64) Memory {
  uint8_t bytes[kChannelBytes]{};
};

class Program {
 public:
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Sent {
  uint32_t code, capacity;
  std::vector<uint8_t> input;
};

struct Replied {
  NTSTATUS status;
  std::vector<uint8_t> output;
};

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed * 7 + i * 13);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto memory = std::make_unique<Memory>();
  auto* control = new (memory->bytes) ChannelControl{};
  ServerChannel server(memory->bytes);
  ClientChannel client(memory->bytes);
  Program p(data, size);
  bool scribbled = false, serverDropped = false, clientBroken = false;
  std::deque<Sent> sent;
  std::deque<Replied> replied;
  uint32_t lastCapacity = 0, codes = 0;

  while (!p.done()) {
    switch (p.byte() % 8) {
      case 0: {  // the client sends
        const uint32_t length = uint32_t(p.byte()) * 17 % (kChannelMaxInput + 2);
        const uint32_t capacity = uint32_t(p.byte()) * 17 % (kChannelMaxOutput + 2);
        if (clientBroken || !ClientChannel::fits(length, capacity)) break;
        const auto input = pattern(length, ++codes);
        const RingStatus s = client.send(codes, input, capacity);
        if (s == RingStatus::Ok) sent.push_back({codes, capacity, input});
        if (s == RingStatus::Corrupt) clientBroken = true;
        if (s == RingStatus::Corrupt && !scribbled) fail("the client's own ring broke without a scribble");
        break;
      }
      case 1: {  // the server takes
        if (serverDropped) break;
        ChannelRequest r;
        const ChannelTake t = server.take(r);
        if (t == ChannelTake::Broken) {
          if (!scribbled) fail("an honest request broke the server's side");
          serverDropped = true;  // the server drops such a client
          break;
        }
        if (t == ChannelTake::None) {
          if (!scribbled && !sent.empty()) fail("a request sent was not there");
          break;
        }
        if (r.outputCapacity > kChannelMaxOutput || r.input.size() > kChannelMaxInput) fail("an oversized request taken");
        lastCapacity = r.outputCapacity;
        if (!scribbled) {
          if (sent.empty()) fail("a request taken that was never sent");
          const Sent& s = sent.front();
          if (s.code != r.code || s.capacity != r.outputCapacity || s.input != r.input) fail("a request changed");
          sent.pop_front();
        }
        break;
      }
      case 2: {  // the server replies to the request taken last
        const uint32_t length = uint32_t(p.byte()) * 17 % (kChannelMaxOutput + 1);
        const NTSTATUS status = NTSTATUS(p.byte()) << 24;
        if (serverDropped) break;
        const auto output = pattern(length < lastCapacity ? length : lastCapacity, codes);
        size_t waiting = 0;  // bytes of the replies not taken yet
        for (const Replied& r : replied) waiting += kRingLengthBytes + 12 + r.output.size();
        if (server.reply(status, output))
          replied.push_back({status, output});
        else if (!scribbled && waiting + kRingLengthBytes + 12 + output.size() <= kChannelRingBytes)
          fail("an honest reply found no room");
        break;
      }
      case 3: {  // the client takes a reply into a buffer of exactly its capacity
        const uint32_t capacity = uint32_t(p.byte()) * 17 % (kChannelMaxOutput + 1);
        if (clientBroken) break;
        std::unique_ptr<uint8_t[]> out(new uint8_t[capacity ? capacity : 1]);
        NTSTATUS status = 0;
        uint32_t bytes = 0;
        const ChannelTake t = client.takeReply(std::span<uint8_t>(out.get(), capacity), &status, &bytes);
        if (t == ChannelTake::Broken) {
          // A reply longer than this capacity is an honest one taken with too small a buffer.
          if (!scribbled && (replied.empty() || replied.front().output.size() <= capacity))
            fail("an honest reply broke the client's side");
          clientBroken = true;
          break;
        }
        if (t == ChannelTake::None) break;
        if (bytes > capacity) fail("a reply beyond the capacity");
        if (!scribbled) {
          if (replied.empty()) fail("a reply taken that was never sent");
          const Replied& r = replied.front();
          if (r.status != status || r.output.size() != bytes || (bytes && std::memcmp(r.output.data(), out.get(), bytes) != 0))
            fail("a reply changed");
          replied.pop_front();
        }
        break;
      }
      case 4: {  // anything, anywhere in the shared memory
        const uint32_t offset = (uint32_t(p.byte()) | uint32_t(p.byte()) << 8) % kChannelBytes;
        uint32_t length = p.byte() % 32;
        if (length > kChannelBytes - offset) length = uint32_t(kChannelBytes - offset);
        for (uint32_t i = 0; i < length; ++i) memory->bytes[offset + i] = p.byte();
        scribbled = true;
        break;
      }
      case 5: {  // one of the control words
        const uint8_t which = p.byte() % 6;
        const uint32_t value = p.word();
        RingControl& ring = which < 3 ? control->requests : control->replies;
        std::atomic<uint32_t>& w = which % 3 == 0 ? ring.head : which % 3 == 1 ? ring.tail : ring.sleeps;
        w.store(value);
        scribbled = true;
        break;
      }
      case 6: {
        const uint8_t which = p.byte() % 4;
        if (which == 0) server.sleeping();
        if (which == 1) server.awake();
        if (which == 2) client.sleeping();
        if (which == 3) client.awake();
        break;
      }
      case 7:
        (void)server.pending();
        (void)server.clientSleeps();
        (void)client.replyPending();
        (void)client.serverSleeps();
        break;
    }
  }
  return 0;
}
