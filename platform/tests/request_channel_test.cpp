// Requests and replies through the rings of a connection's shared memory: what fits goes through
// whole, and each side finds the other's nonsense before it uses it.
#include "platform/request_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/device_wire.h"

namespace platform {
namespace {

// The channel's memory on the heap by itself, so that the address sanitizer sees any access
// beyond it.
struct alignas(64) Memory {
  uint8_t bytes[kChannelBytes]{};
};

struct Channel {
  std::unique_ptr<Memory> block = std::make_unique<Memory>();
  uint8_t* memory = block->bytes;
  ChannelControl* controls = new (memory) ChannelControl{};
  ServerChannel server{memory};
  ClientChannel client{memory};
  ChannelControl& control() { return *controls; }
  // Writes a raw record into a ring's data, as a misbehaving peer could, and publishes it.
  void forge(RingControl& ring, size_t dataOffset, const std::vector<uint8_t>& record) {
    const uint32_t n = uint32_t(record.size());
    const uint32_t at = ring.head.load() % kChannelRingBytes;
    ASSERT_LE(at + 4 + n, kChannelRingBytes);
    std::memcpy(memory + dataOffset + at, &n, 4);
    std::memcpy(memory + dataOffset + at + 4, record.data(), n);
    ring.head.store(ring.head.load() + 4 + n);
  }
};

template <class T>
std::vector<uint8_t> raw(const T& v) {
  std::vector<uint8_t> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

TEST(RequestChannel, ARequestAndItsReplyGoThroughWhole) {
  Channel c;
  for (uint32_t round = 0; round < 100; ++round) {  // far around both rings
    SCOPED_TRACE(round);
    std::vector<uint8_t> input(round * 41 % 300);
    for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i + round);
    ASSERT_EQ(c.client.send(7 + round, input, 64), RingStatus::Ok);
    ChannelRequest r;
    ASSERT_EQ(c.server.take(r), ChannelTake::Taken);
    EXPECT_EQ(r.code, 7 + round);
    EXPECT_EQ(r.outputCapacity, 64u);
    EXPECT_EQ(r.input, input);
    EXPECT_EQ(c.server.take(r), ChannelTake::None);

    const uint8_t out[3] = {1, 2, uint8_t(round)};
    ASSERT_TRUE(c.server.reply(NTSTATUS(0x80000005), out));
    uint8_t back[64];
    NTSTATUS status = 0;
    uint32_t bytes = 0;
    ASSERT_EQ(c.client.takeReply(back, &status, &bytes), ChannelTake::Taken);
    EXPECT_EQ(status, NTSTATUS(0x80000005));
    ASSERT_EQ(bytes, 3u);
    EXPECT_EQ(std::memcmp(back, out, 3), 0);
    EXPECT_EQ(c.client.takeReply(back, &status, &bytes), ChannelTake::None);
  }
}

TEST(RequestChannel, TheLargestThatFitGoThroughAndOneMoreDoesNot) {
  EXPECT_TRUE(ClientChannel::fits(kChannelMaxInput, kChannelMaxOutput));
  EXPECT_FALSE(ClientChannel::fits(kChannelMaxInput + 1, 0));
  EXPECT_FALSE(ClientChannel::fits(0, kChannelMaxOutput + 1));
  Channel c;
  std::vector<uint8_t> input(kChannelMaxInput, 0xA5);
  ASSERT_EQ(c.client.send(1, input, kChannelMaxOutput), RingStatus::Ok);
  ChannelRequest r;
  ASSERT_EQ(c.server.take(r), ChannelTake::Taken);
  EXPECT_EQ(r.input, input);
  std::vector<uint8_t> output(kChannelMaxOutput, 0x5A), back(kChannelMaxOutput);
  ASSERT_TRUE(c.server.reply(STATUS_SUCCESS, output));
  NTSTATUS status = 1;
  uint32_t bytes = 0;
  ASSERT_EQ(c.client.takeReply(back, &status, &bytes), ChannelTake::Taken);
  EXPECT_EQ(back, output);
  EXPECT_EQ(c.client.send(1, std::vector<uint8_t>(kChannelMaxInput + 1), 0), RingStatus::TooBig);
}

// A client that writes nonsense into the request ring gets Broken, and the server uses nothing of it.
TEST(RequestChannel, TheServerFindsTheClientsNonsense) {
  struct Case {
    const char* name;
    wire::RequestHeader head;
    size_t inputBytes;
  };
  const Case cases[] = {
      {"wrong magic", {0xDEADBEEF, 1, 4, 4}, 4},
      {"input longer than it says", {wire::kRequestMagic, 1, 4, 4}, 9},
      {"input shorter than it says", {wire::kRequestMagic, 1, 100, 4}, 9},
      {"a reply that could not come back through the ring", {wire::kRequestMagic, 1, 0, kChannelMaxOutput + 1}, 0},
      {"a capacity no request has", {wire::kRequestMagic, 1, 0, 0xFFFFFFFF}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Channel c;
    std::vector<uint8_t> record = raw(k.head);
    record.resize(record.size() + k.inputBytes, 0x11);
    c.forge(c.control().requests, kChannelRequestData, record);
    ChannelRequest r;
    r.code = 99;
    EXPECT_EQ(c.server.take(r), ChannelTake::Broken);
    EXPECT_EQ(r.code, 99u);
  }
  // Less than a header.
  Channel c;
  c.forge(c.control().requests, kChannelRequestData, {1, 2, 3});
  ChannelRequest r;
  EXPECT_EQ(c.server.take(r), ChannelTake::Broken);
  // A reply ring whose index the client has wrecked: the server's reply does not go in.
  Channel d;
  d.control().replies.tail.store(12345);
  EXPECT_FALSE(d.server.reply(STATUS_SUCCESS, {}));
}

// A reply never lands beyond the caller's buffer, whatever the server wrote.
TEST(RequestChannel, TheClientFindsTheServersNonsense) {
  struct Case {
    const char* name;
    wire::ReplyHeader head;
    size_t outputBytes;
  };
  const Case cases[] = {
      {"wrong magic", {0x12345678, 0, 2}, 2},
      {"more output than it says", {wire::kReplyMagic, 0, 2}, 3},
      {"less output than it says", {wire::kReplyMagic, 0, 3}, 2},
      {"more output than the caller has room for", {wire::kReplyMagic, 0, 9}, 9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Channel c;
    std::vector<uint8_t> record = raw(k.head);
    record.resize(record.size() + k.outputBytes, 0x22);
    c.forge(c.control().replies, kChannelReplyData, record);
    std::unique_ptr<uint8_t[]> out(new uint8_t[8]);  // the capacity, and not a byte more
    NTSTATUS status = 7;
    uint32_t bytes = 7;
    EXPECT_EQ(c.client.takeReply(std::span<uint8_t>(out.get(), 8), &status, &bytes), ChannelTake::Broken);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(bytes, 7u);
  }
}

}  // namespace
}  // namespace platform
