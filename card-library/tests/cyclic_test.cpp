// Cyclic messages: the 13-byte frame of a table entry and the replies of the table requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "card-library/tests/card_case.h"
#include "card-library/tests/test_support.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace tq500test {
namespace {

using namespace tq500;
using Data = std::vector<uint8_t>;

class CyclicTest : public RuntimeDirTest {};

// One case of the add request: the call's arguments and the 13 frame bytes the request must carry
// for them.
struct EntryCase {
  const char* name;
  uint8_t mode;
  uint32_t id;
  uint8_t rtr;
  uint8_t dlc;
  Data frame;  // the 13 frame bytes of the request
};

// Built once, so the child's calls and the parent's expectations walk the same cases in the same
// order.
const std::vector<EntryCase>& EntryCases() {
  static const std::vector<EntryCase> cases = {
      {"11-bit remote: no remote bit in the identifier, no data", 0, 0x123, 1, 2,
       {0x42, 0x24, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"11-bit data", 0, 0x123, 0, 2, {0x02, 0x24, 0x60, 0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"29-bit remote", 1, 0x12345678, 1, 8, {0xC8, 0x91, 0xA2, 0xB3, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"29-bit data, dlc 15 entered as 8", 1, 0x1FFFFFFF, 0, 15,
       {0x88, 0xFF, 0xFF, 0xFF, 0xF8, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22}},
  };
  return cases;
}

// Lays out the 25-byte add request: byte 0 is 1, like the second argument of every call here; the
// frame fills bytes 1 to 13; period and repeat follow little-endian at 14 and 18; bytes 22 to 24
// stay zero. Example: period 1000 (0x3E8) gives E8 03 00 00, and repeat 0x01020304 gives 04 03 02
// 01.
Data EntryRequest(const Data& frame, uint32_t period, uint32_t repeat) {
  Data r(25, 0);
  r[0] = 1;
  std::copy(frame.begin(), frame.end(), r.begin() + 1);
  for (int i = 0; i < 4; ++i) {
    r[14 + i] = static_cast<uint8_t>(period >> (8 * i));
    r[18 + i] = static_cast<uint8_t>(repeat >> (8 * i));
  }
  return r;
}

TEST_F(CyclicTest, EntryEncodings) {
  CardCase c([] {
    const uint8_t data[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22};
    uint8_t number = 0;
    for (const EntryCase& e : EntryCases()) {
      SCOPED_TRACE(e.name);
      EXPECT_EQ(TQ500_AddCyclicTxMsg(0, 1, e.mode, e.id, e.rtr, e.dlc, data, 1000, 0x01020304, &number),
                0);
      // The reply {0, 5} is read as status 0 followed by the message number 5.
      EXPECT_EQ(number, 5);
    }
  });
  for (const EntryCase& e : EntryCases())
    c.card().expect(IOCTL_TQ500_ADD_CYCLIC_TX, EntryRequest(e.frame, 1000, 0x01020304), Bytes({0, 5}));
  c.run();
  for (const ReceivedRequest& r : c.requests(IOCTL_TQ500_ADD_CYCLIC_TX)) {
    EXPECT_EQ(r.input.size(), 25u);
    // Two reply bytes: the status and the message number.
    EXPECT_EQ(r.outputCapacity, 2u);
  }
}

// The message number and the remaining count are taken whenever the request succeeds; a failed
// request leaves them as they were.
TEST_F(CyclicTest, TableReplies) {
  CardCase c([] {
    const uint8_t data[8] = {};
    uint8_t number = 0x77;
    // A reply with status 24 still delivers its second byte, so the number becomes 0xFF.
    EXPECT_EQ(TQ500_AddCyclicTxMsg(0, 1, 0, 1, 0, 0, data, 10, 0, &number), 24);  // table full
    EXPECT_EQ(number, 0xFF);
    number = 0x77;
    // A refused request returns 2 and leaves the number untouched.
    EXPECT_EQ(TQ500_AddCyclicTxMsg(0, 1, 0, 1, 0, 0, data, 10, 0, &number), 2);
    EXPECT_EQ(number, 0x77);
    // No expectation is queued for this call, and it returns 4.
    EXPECT_EQ(TQ500_AddCyclicTxMsg(0, 2, 0, 1, 0, 0, data, 10, 0, &number), 4);

    EXPECT_EQ(TQ500_EnableCyclicTxMsg(0, 1, 3), 0);
    EXPECT_EQ(TQ500_DisableCyclicTxMsg(0, 1, 3), 24);
    EXPECT_EQ(TQ500_DeleteCyclicTxMsg(0, 1, 3), 23);
    EXPECT_EQ(TQ500_DeleteCyclicTxMsg(0, 1, 4), 2);

    uint32_t rest = 0x77;
    EXPECT_EQ(TQ500_CheckCyclicTxRestMsg(0, 1, 3, &rest), 0);
    // The reply bytes D4 C3 B2 A1 are read little-endian.
    EXPECT_EQ(rest, 0xA1B2C3D4u);
    EXPECT_EQ(TQ500_CheckCyclicTxRestMsg(0, 1, 9, &rest), 24);
    // As with the add, a nonzero status still writes the count.
    EXPECT_EQ(rest, 7u);
    rest = 0x77;
    EXPECT_EQ(TQ500_CheckCyclicTxRestMsg(0, 1, 9, &rest), 2);
    EXPECT_EQ(rest, 0x77u);
  });
  FakeDeviceServer& card = c.card();
  // The same request serves both add calls: period 10 at byte 14, repeat 0 at byte 18.
  const Data entry = EntryRequest({0x00, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 0);
  card.expect(IOCTL_TQ500_ADD_CYCLIC_TX, entry, Bytes({24, 0xFF}));
  card.expect(IOCTL_TQ500_ADD_CYCLIC_TX, entry, Refused());
  card.expect(IOCTL_TQ500_ENABLE_CYCLIC_TX, {1, 3}, Bytes({0}));
  card.expect(IOCTL_TQ500_DISABLE_CYCLIC_TX, {1, 3}, Bytes({24}));
  card.expect(IOCTL_TQ500_DELETE_CYCLIC_TX, {1, 3}, Bytes({23}));
  card.expect(IOCTL_TQ500_DELETE_CYCLIC_TX, {1, 4}, Refused());
  card.expect(IOCTL_TQ500_CYCLIC_TX_REST, {1, 3}, Bytes({0, 0xD4, 0xC3, 0xB2, 0xA1}));
  card.expect(IOCTL_TQ500_CYCLIC_TX_REST, {1, 9}, Bytes({24, 7, 0, 0, 0}));
  card.expect(IOCTL_TQ500_CYCLIC_TX_REST, {1, 9}, Refused());
  c.run();
  // Five bytes: the status plus the 4-byte count.
  EXPECT_EQ(c.requests(IOCTL_TQ500_CYCLIC_TX_REST)[0].outputCapacity, 5u);
}

}  // namespace
}  // namespace tq500test
