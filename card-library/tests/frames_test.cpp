// Sending and receiving frames: the card's byte layout of a frame, both ways, and the receive loops.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "card-library/tests/card_case.h"
#include "card-library/tests/test_support.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace tq500test {
namespace {

using namespace tq500;
using Data = std::vector<uint8_t>;

class FramesTest : public RuntimeDirTest {};

// One frame's send arguments and the request bytes they must produce: port, an info byte with bit
// 7 for 29-bit, bit 6 for remote and the length, the identifier shifted left, then min(dlc, 8)
// data bytes.
struct SendCase {
  const char* name;
  uint8_t port;
  uint8_t mode;
  uint32_t id;
  uint8_t rtr;
  uint8_t dlc;
  Data data;     // what the caller's buffer holds (8 bytes)
  Data request;  // what reaches the driver
};

const std::vector<SendCase>& SendCases() {
  static const Data eight = {1, 2, 3, 4, 5, 6, 7, 8};
  // For 0x123 remote dlc 2: info 0x40|2 = 0x42, 0x123<<5 = 0x2460 plus 0x10 for remote gives 0x24
  // 0x70, then the two data bytes; a 29-bit identifier is shifted by 3 with the remote flag at
  // 0x04, so 0x12345678<<3 = 0x91A2B3C0 becomes 0x91A2B3C4.
  static const std::vector<SendCase> cases = {
      {"11-bit remote 0x7FF dlc 0", 1, 0, 0x7FF, 1, 0, eight, {1, 0x40, 0xFF, 0xF0}},
      {"29-bit data 0x1FFFFFFF dlc 8", 1, 1, 0x1FFFFFFF, 0, 8, eight,
       {1, 0x88, 0xFF, 0xFF, 0xFF, 0xF8, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"dlc 12 sent as 8", 1, 0, 0x123, 0, 12, eight, {1, 0x08, 0x24, 0x60, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"11-bit remote keeps its data bytes", 1, 0, 0x123, 1, 2, {0xAA, 0xBB, 0, 0, 0, 0, 0, 0},
       {1, 0x42, 0x24, 0x70, 0xAA, 0xBB}},
      {"29-bit remote", 1, 1, 0x12345678, 1, 1, {0x55, 0, 0, 0, 0, 0, 0, 0},
       {1, 0xC1, 0x91, 0xA2, 0xB3, 0xC4, 0x55}},
      {"any non-zero mode is 29-bit", 1, 7, 0x12345678, 0, 0, eight, {1, 0x80, 0x91, 0xA2, 0xB3, 0xC0}},
      {"11-bit identifier bits above 10 are dropped", 1, 0, 0xFFFFF800 | 0x5A5, 0, 1, eight,
       {1, 0x01, 0xB4, 0xA0, 1}},
      {"port passed as given", 2, 0, 0, 0, 3, eight, {2, 0x03, 0x00, 0x00, 1, 2, 3}},
  };
  return cases;
}

// Every case goes out through both send exports, with the same bytes.
TEST_F(FramesTest, SendEncodings) {
  CardCase c([] {
    for (const SendCase& s : SendCases()) {
      SCOPED_TRACE(s.name);
      EXPECT_EQ(TQ500_SendWithoutStruct(0, s.port, s.mode, s.id, s.rtr, s.dlc, s.data.data()), 0);
      CanPacket p{};
      // A set time stamp must not leak into the request bytes.
      p.timeStamp = ~0ull;
      p.mode = s.mode;
      p.id = s.id;
      p.rtr = s.rtr;
      p.dlc = s.dlc;
      std::memcpy(p.data, s.data.data(), 8);
      EXPECT_EQ(TQ500_SendMsg(0, s.port, &p), 0);
    }
  }, MakeBoardInfo(TQ500_KIND_TQ500, 0, 2));
  for (const SendCase& s : SendCases()) {
    // Two identical expectations per case, consumed in order by the two exports.
    c.card().expect(IOCTL_TQ500_SEND_MSG, s.request, Bytes({0}));
    c.card().expect(IOCTL_TQ500_SEND_MSG, s.request, Bytes({0}));
  }
  c.run();
  // The send reply is only the result byte.
  for (const ReceivedRequest& r : c.requests(IOCTL_TQ500_SEND_MSG)) EXPECT_EQ(r.outputCapacity, 1u);
}

TEST_F(FramesTest, SendResultsPassThrough) {
  CardCase c([] {
    const uint8_t data[8] = {};
    // The request is port 1, info 0 and identifier 1<<5 = 0x0020; the card's result byte becomes
    // the return value.
    EXPECT_EQ(TQ500_SendWithoutStruct(0, 1, 0, 1, 0, 0, data), 22);
    EXPECT_EQ(TQ500_SendWithoutStruct(0, 1, 0, 1, 0, 0, data), 23);
    EXPECT_EQ(TQ500_SendWithoutStruct(0, 1, 0, 1, 0, 0, data), 2);  // refused at request level
  });
  c.card().expect(IOCTL_TQ500_SEND_MSG, {1, 0, 0, 0x20}, Bytes({22}));
  c.card().expect(IOCTL_TQ500_SEND_MSG, {1, 0, 0, 0x20}, Bytes({23}));
  c.card().expect(IOCTL_TQ500_SEND_MSG, {1, 0, 0, 0x20}, Refused(STATUS_INVALID_BUFFER_SIZE));
  c.run();
}

// A received record behind its result byte, and what the caller gets from it.
struct ReceiveCase {
  const char* name;
  Data reply;
  uint16_t result;
  uint8_t mode;
  uint32_t id;
  uint8_t rtr;
  uint8_t dlc;
  Data data;  // the caller's 8 bytes afterwards; they hold 0x99 before
  uint32_t timeHigh;
  uint32_t timeLow;
};

// Builds a receive reply: result byte, the record padded to 13 bytes with 0xEE, then eight time
// bytes read as two little-endian words, high first, giving 0x01020304 and 0x05060708.
Data Reply(uint8_t result, Data record) {
  record.resize(13, 0xEE);  // identifier and data area; bytes past the frame are noise
  Data time = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05};
  record.insert(record.end(), time.begin(), time.end());
  record.insert(record.begin(), result);
  return record;
}

const std::vector<ReceiveCase>& ReceiveCases() {
  static const Data untouched(8, 0x99);
  // Decoding mirrors sending: for 0x8F the length field 0xF reads as 8 and bit 7 selects 29-bit,
  // so FF FF FF FC shifted right by 3 is 0x1FFFFFFF; a one-byte reply with a non-zero result
  // zeroes every output but the data.
  static const std::vector<ReceiveCase> cases = {
      {"29-bit, info 0x8F: dlc 8", Reply(0, {0x8F, 0xFF, 0xFF, 0xFF, 0xFC, 1, 2, 3, 4, 5, 6, 7, 8}), 0,
       1, 0x1FFFFFFF, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 0x01020304, 0x05060708},
      {"11-bit, info 0x03: data 3..7 zero", Reply(0, {0x03, 0xFF, 0xE0, 0xAA, 0xBB, 0xCC}), 0, 0,
       0x7FF, 0, 3, {0xAA, 0xBB, 0xCC, 0, 0, 0, 0, 0}, 0x01020304, 0x05060708},
      {"remote bit in the identifier is not looked at", Reply(0, {0x01, 0x24, 0x70, 0x42}), 0, 0,
       0x123, 0, 1, {0x42, 0, 0, 0, 0, 0, 0, 0}, 0x01020304, 0x05060708},
      {"11-bit remote leaves the data", Reply(0, {0x42, 0x24, 0x70, 1, 2}), 0, 0, 0x123, 1, 2,
       untouched, 0x01020304, 0x05060708},
      {"29-bit remote leaves the data", Reply(0, {0xC8, 0x91, 0xA2, 0xB3, 0xC4}), 0, 1, 0x12345678, 1,
       8, untouched, 0x01020304, 0x05060708},
      {"frames lost: the frame is valid", Reply(22, {0x02, 0x00, 0x20, 9, 8}), 22, 0, 1, 0, 2,
       {9, 8, 0, 0, 0, 0, 0, 0}, 0x01020304, 0x05060708},
      {"dlc field above 8 reads as 8", Reply(0, {0x0F, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), 0, 0, 0, 0, 8,
       {1, 2, 3, 4, 5, 6, 7, 8}, 0x01020304, 0x05060708},
      {"no frame waiting", {21}, 21, 0, 0, 0, 0, untouched, 0, 0},
      {"port other than 1", {4}, 4, 0, 0, 0, 0, untouched, 0, 0},
  };
  return cases;
}

TEST_F(FramesTest, ReceiveDecodings) {
  CardCase c([] {
    for (const ReceiveCase& rc : ReceiveCases()) {
      SCOPED_TRACE(rc.name);
      // Start values differ from every expected one, so an output left unwritten shows.
      uint8_t mode = 0x77, rtr = 0x77, dlc = 0x77;
      uint32_t id = 0x7777, high = 0x7777, low = 0x7777;
      Data data(8, 0x99);
      EXPECT_EQ(TQ500_ReceiveWithoutStruct(0, 1, &mode, &id, &rtr, &dlc, data.data(), &high, &low),
                rc.result);
      EXPECT_EQ(mode, rc.mode);
      EXPECT_EQ(id, rc.id);
      EXPECT_EQ(rtr, rc.rtr);
      EXPECT_EQ(dlc, rc.dlc);
      EXPECT_EQ(data, rc.data);
      EXPECT_EQ(high, rc.timeHigh);
      EXPECT_EQ(low, rc.timeLow);

      CanPacket p;
      std::memset(&p, 0x77, sizeof p);
      std::memset(p.data, 0x99, 8);
      EXPECT_EQ(TQ500_ReceiveMsg(0, 1, &p), rc.result);
      EXPECT_EQ(p.mode, rc.mode);
      EXPECT_EQ(p.id, rc.id);
      EXPECT_EQ(p.rtr, rc.rtr);
      EXPECT_EQ(p.dlc, rc.dlc);
      EXPECT_EQ(Data(p.data, p.data + 8), rc.data);
      // The struct form joins the two time words into one 64-bit stamp.
      EXPECT_EQ(p.timeStamp, uint64_t{rc.timeHigh} << 32 | rc.timeLow);
    }
  });
  for (const ReceiveCase& rc : ReceiveCases()) {
    // Each reply is given twice, once to each receive export.
    c.card().expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes(rc.reply));
    c.card().expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes(rc.reply));
  }
  c.run();
  for (const ReceivedRequest& r : c.requests(IOCTL_TQ500_RECEIVE_MSG))
    EXPECT_EQ(r.outputCapacity, kReceiveMsgReplySize);
}

// A failed request leaves the outputs as they were; the packet's time stamp counts as 0. A success
// without even a result byte is not taken for a frame.
TEST_F(FramesTest, ReceiveFailures) {
  CardCase c([] {
    uint8_t mode = 0x77, rtr = 0x77, dlc = 0x77;
    uint32_t id = 0x7777, high = 0x7777, low = 0x7777;
    uint8_t data[8] = {};
    // A refused request returns 2 and leaves the separate outputs unchanged.
    EXPECT_EQ(TQ500_ReceiveWithoutStruct(0, 1, &mode, &id, &rtr, &dlc, data, &high, &low), 2);
    EXPECT_EQ(mode, 0x77);
    EXPECT_EQ(id, 0x7777u);
    EXPECT_EQ(high, 0x7777u);
    CanPacket p;
    std::memset(&p, 0x77, sizeof p);
    EXPECT_EQ(TQ500_ReceiveMsg(0, 1, &p), 2);
    EXPECT_EQ(p.mode, 0x77);
    // The struct form still zeroes the time stamp on a refused request.
    EXPECT_EQ(p.timeStamp, 0u);
    // An empty successful reply yields 23 and clears the length.
    EXPECT_EQ(TQ500_ReceiveMsg(0, 1, &p), 23);
    EXPECT_EQ(p.dlc, 0);
    // With no frame stored, the multi-receive counts none.
    EXPECT_EQ(TQ500_ReceiveMultiMsg(0, 1, 1, 0, &p), 0u);
  });
  c.card().expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Refused());
  c.card().expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Refused());
  c.card().expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes({}));
  c.card().expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes({}));
  c.run();
}

// An 11-bit identifier 1, length 1 and data byte n, so each stored packet can be told apart by
// data[0].
Data FrameReply(uint8_t result, uint8_t n) { return Reply(result, {0x01, 0x00, 0x20, n}); }

// Frames count with result 0 or 22; an element is used again after an attempt that stored nothing.
TEST_F(FramesTest, ReceiveMultiCountsFramesUntilTheLimit) {
  CardCase c([] {
    CanPacket packets[3] = {};
    // A count of 0 sends no request at all, whatever the limit.
    EXPECT_EQ(TQ500_ReceiveMultiMsg(0, 1, 0, 1000, packets), 0u);  // nothing asked: nothing sent
    // Results 21 and 23 store nothing and the same element is reused; 10, 22 with 11, and 12 fill
    // the three, and the call returns once the count is reached.
    EXPECT_EQ(TQ500_ReceiveMultiMsg(0, 1, 3, 1000, packets), 3u);  // three waiting: no waiting
    EXPECT_EQ(packets[0].data[0], 10);
    EXPECT_EQ(packets[1].data[0], 11);
    EXPECT_EQ(packets[2].data[0], 12);
    std::memset(packets, 0, sizeof packets);
    // Frames 20 and 21 arrive, then the standing {21} answer repeats until the limit of 100 ends
    // the call with 2.
    EXPECT_EQ(TQ500_ReceiveMultiMsg(0, 1, 3, 100, packets), 2u);  // two waiting: the time limit ends it
    EXPECT_EQ(packets[0].data[0], 20);
    EXPECT_EQ(packets[1].data[0], 21);
    // The unfilled third element keeps the zero from the memset.
    EXPECT_EQ(packets[2].dlc, 0);
  });
  FakeDeviceServer& card = c.card();
  card.expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes(FrameReply(0, 10)));
  card.expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes({21}));
  card.expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes(FrameReply(22, 11)));
  card.expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes({23}));
  card.expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes(FrameReply(0, 12)));
  card.expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes(FrameReply(0, 20)));
  card.expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes(FrameReply(0, 21)));
  // Once the expectations run out, every further request gets result 21.
  card.answer(IOCTL_TQ500_RECEIVE_MSG, Bytes({21}));
  c.run();
  EXPECT_GT(card.count(IOCTL_TQ500_RECEIVE_MSG), 7u);  // it kept asking until the limit
}

// One attempt even with a limit of 0; the arrays of the separate-argument form are filled per element.
TEST_F(FramesTest, ReceiveMultiWithoutStruct) {
  CardCase c([] {
    uint8_t modes[2] = {9, 9}, rtrs[2] = {9, 9}, dlcs[2] = {9, 9};
    uint32_t ids[2] = {}, highs[2] = {}, lows[2] = {};
    uint8_t data[16] = {};
    // A limit of 0 still makes one attempt, which stores frame 30 and stops at 1 of 2.
    EXPECT_EQ(TQ500_ReceiveMultiMsgWithoutStruct(0, 1, 2, 0, modes, ids, rtrs, dlcs, data, highs, lows),
              1u);
    EXPECT_EQ(TQ500_ReceiveMultiMsgWithoutStruct(0, 1, 2, 5000, modes, ids, rtrs, dlcs, data, highs,
                                                 lows),
              2u);
    EXPECT_EQ(ids[0], 1u);
    // Element 0 is written again by the second call, so it holds frame 31.
    EXPECT_EQ(data[0], 31);
    EXPECT_EQ(modes[1], 1);
    EXPECT_EQ(ids[1], 0x1FFFFFFFu);
    EXPECT_EQ(dlcs[1], 8);
    // Each element's data takes its own 8 bytes of the flat array, element 1 at offsets 8 to 15.
    EXPECT_EQ(Data(data + 8, data + 16), (Data{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(highs[1], 0x01020304u);
    EXPECT_EQ(lows[1], 0x05060708u);
  });
  FakeDeviceServer& card = c.card();
  card.expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes(FrameReply(0, 30)));
  card.expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes(FrameReply(0, 31)));
  card.expect(IOCTL_TQ500_RECEIVE_MSG, {1}, Bytes({21}));
  card.expect(IOCTL_TQ500_RECEIVE_MSG, {1},
              Bytes(Reply(0, {0x88, 0xFF, 0xFF, 0xFF, 0xF8, 1, 2, 3, 4, 5, 6, 7, 8})));
  c.run();
}

TEST_F(FramesTest, RxMsgCount) {
  CardCase c([] {
    // The reply is the result byte then the count little-endian, so 0x34 0x12 gives 0x1234.
    EXPECT_EQ(TQ500_RxMsgCount(0, 1), 0x1234);
    EXPECT_EQ(TQ500_RxMsgCount(0, 1), 0);  // result 23: 0 whatever the count says
    EXPECT_EQ(TQ500_RxMsgCount(0, 1), 0);  // failed request
    EXPECT_EQ(TQ500_RxMsgCount(0, 2), 0);  // port 2 of a one-port card: no request
    EXPECT_EQ(TQ500_RxMsgCount(1, 1), 0);  // no such board
  });
  c.card().expect(IOCTL_TQ500_RX_MSG_COUNT, {1}, Bytes({0, 0x34, 0x12}));
  c.card().expect(IOCTL_TQ500_RX_MSG_COUNT, {1}, Bytes({23, 5, 0}));
  c.card().expect(IOCTL_TQ500_RX_MSG_COUNT, {1}, Refused());
  c.run();
  // Only the three port-1 calls on board 0 reached the card; the port 2 and board 1 calls were
  // stopped before any request.
  EXPECT_EQ(c.card().count(IOCTL_TQ500_RX_MSG_COUNT), 3u);
  // The count reply is three bytes: the result and a 16-bit count.
  for (const ReceivedRequest& r : c.requests(IOCTL_TQ500_RX_MSG_COUNT)) EXPECT_EQ(r.outputCapacity, 3u);
}

}  // namespace
}  // namespace tq500test
