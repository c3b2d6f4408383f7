// Raw access to the card's RAM: the bounds of each access width and the request layouts.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "card-library/tests/card_case.h"
#include "card-library/tests/test_support.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace tq500test {
namespace {

using namespace tq500;
using Data = std::vector<uint8_t>;

// Each test gets a fresh runtime directory and no debug output from RuntimeDirTest; this fixture
// adds nothing to it.
class RawMemoryTest : public RuntimeDirTest {};

// One request the fake card expects: its control code, the exact input bytes the library must
// send, and the bytes the card answers with.
struct Sent {
  uint32_t code;
  Data input;
  Data reply;
};

// One call to the library and the request it must produce, or none when the library must refuse
// the call itself.
struct AccessCase {
  const char* name;
  std::function<void()> call;  // runs in the child with its own expectations on the outputs
  std::optional<Sent> sent;    // none: refused before any request
};

// Wraps a single call and the result it must give as a captureless lambda, for cases that need
// nothing beyond the result.
#define RESULT_IS(expr, result) [] { EXPECT_EQ(expr, result); }

// Built once and shared: the child runs every call in this order, and the test registers the
// requests of the cases that carry one in the same order. The window is addresses 0 to 6999, and
// each access either just fits or just misses its end. For example, 6999 is 0x1B57, so it goes out
// little-endian as 0x57, 0x1B. Word and double-word accesses must end one byte earlier than byte
// and block accesses: 6997 + 2 = 6999 passes, while 6998 + 2 = 7000 gives 25.
const std::vector<AccessCase>& AccessCases() {
  static const std::vector<AccessCase> cases = {
      {"byte read at 6999",
       [] {
         // The card's reply byte 0xAB must land here.
         uint8_t v = 0;
         EXPECT_EQ(TQ500_DPRAMReadByte(0, 1, 6999, &v), 0);
         EXPECT_EQ(v, 0xAB);
       },
       Sent{IOCTL_TQ500_DPRAM_READ_BYTE, {1, 0, 0x57, 0x1B}, {0xAB}}},
      {"byte read at 7000",
       [] {
         // A refused read must leave the output untouched, so it starts at a value no reply would
         // set.
         uint8_t v = 0x77;
         EXPECT_EQ(TQ500_DPRAMReadByte(0, 1, 7000, &v), 25);
         EXPECT_EQ(v, 0x77);
       },
       std::nullopt},
      {"word read at 6997",
       [] {
         uint16_t v = 0;
         EXPECT_EQ(TQ500_DPRAMReadWord(0, 1, 6997, &v), 0);
         EXPECT_EQ(v, 0x1234);
       },
       Sent{IOCTL_TQ500_DPRAM_READ_WORD, {1, 0, 0x55, 0x1B}, {0x34, 0x12}}},
      {"word read at 6998",
       [] {
         // Only the result is checked, so the value stays unset.
         uint16_t v;
         EXPECT_EQ(TQ500_DPRAMReadWord(0, 1, 6998, &v), 25);
       },
       std::nullopt},
      {"double word read at 6995",
       [] {
         uint32_t v = 0;
         EXPECT_EQ(TQ500_DPRAMReadDword(0, 1, 6995, &v), 0);
         EXPECT_EQ(v, 0xA1B2C3D4u);
       },
       Sent{
           IOCTL_TQ500_DPRAM_READ_DWORD, {1, 0, 0, 0, 0x53, 0x1B, 0, 0}, {0xD4, 0xC3, 0xB2, 0xA1}}},
      {"double word read at 6996",
       [] {
         uint32_t v;
         EXPECT_EQ(TQ500_DPRAMReadDword(0, 1, 6996, &v), 25);
       },
       std::nullopt},
      {"byte write at 6999", RESULT_IS(TQ500_DPRAMWriteByte(0, 1, 6999, 0xAB), 0),
       Sent{IOCTL_TQ500_DPRAM_WRITE_BYTE, {1, 0, 0x57, 0x1B, 0xAB, 0}, {0}}},
      {"byte write at 7000", RESULT_IS(TQ500_DPRAMWriteByte(0, 1, 7000, 0xAB), 25), std::nullopt},
      {"word write at 6997", RESULT_IS(TQ500_DPRAMWriteWord(0, 1, 6997, 0x1234), 0),
       Sent{IOCTL_TQ500_DPRAM_WRITE_WORD, {1, 0, 0x55, 0x1B, 0x34, 0x12}, {0}}},
      {"word write at 6998", RESULT_IS(TQ500_DPRAMWriteWord(0, 1, 6998, 0x1234), 25), std::nullopt},
      {"double word write at 6995", RESULT_IS(TQ500_DPRAMWriteDword(0, 1, 6995, 0xA1B2C3D4), 0),
       Sent{IOCTL_TQ500_DPRAM_WRITE_DWORD,
            {1, 0, 0, 0, 0x53, 0x1B, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1},
            {0}}},
      {"double word write at 6996", RESULT_IS(TQ500_DPRAMWriteDword(0, 1, 6996, 1), 25),
       std::nullopt},
      {"block read ending at 7000",
       [] {
         // One byte more than requested: the last byte must stay 0, which shows that exactly 10
         // bytes were copied out of the reply.
         uint8_t buffer[11] = {};
         EXPECT_EQ(TQ500_DPRAMReadMultiByte(0, 1, 6990, buffer, 10), 0);
         EXPECT_EQ(Data(buffer, buffer + 11), (Data{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
       },
       Sent{IOCTL_TQ500_DPRAM_READ_BLOCK, {1, 0x4E, 0x1B, 10, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}},
      {"block read ending at 7001",
       [] {
         uint8_t buffer[10];
         EXPECT_EQ(TQ500_DPRAMReadMultiByte(0, 1, 6991, buffer, 10), 25);
       },
       std::nullopt},
      {"block read that wraps 16 bits",
       [] {
         // 0xFFFF + 1 would wrap to 0 if the end were kept in 16 bits, but the library must still
         // refuse the read.
         uint8_t buffer[1];
         EXPECT_EQ(TQ500_DPRAMReadMultiByte(0, 1, 0xFFFF, buffer, 1), 25);
       },
       std::nullopt},
      {"memset ending at 7000", RESULT_IS(TQ500_DPRAMMemset(0, 1, 6998, 0x5A, 2), 0),
       Sent{IOCTL_TQ500_DPRAM_WRITE_BLOCK, {1, 0x56, 0x1B, 0x5A, 0x5A}, {0}}},
      {"memset ending at 7001", RESULT_IS(TQ500_DPRAMMemset(0, 1, 6998, 0x5A, 3), 25),
       std::nullopt},
      {"block write at 6000, 1001 bytes",
       [] {
         std::vector<uint8_t> data(1001, 0x11);
         EXPECT_EQ(TQ500_DPRAMWriteMultiByte(0, 1, 6000, data.data(), 1001), 25);
       },
       std::nullopt},
  };
  return cases;
}

// The child makes every call, while the parent registers the requests that are allowed and then
// counts what actually reached the card. Eight cases carry a request, so exactly eight may arrive.
TEST_F(RawMemoryTest, BoundsAndLayouts) {
  CardCase c([] {
    for (const AccessCase& a : AccessCases()) {
      SCOPED_TRACE(a.name);
      a.call();
    }
  });
  // Counts the registered requests, so the total below follows the case list rather than a fixed
  // number.
  size_t expected = 0;
  for (const AccessCase& a : AccessCases())
    if (a.sent) {
      c.card().expect(a.sent->code, a.sent->input, Bytes(a.sent->reply));
      ++expected;
    }
  c.run();
  size_t seen = 0;
  // Requests whose codes lie between the byte-read and double-word-write codes, plus the block
  // reads and block writes counted separately.
  for (const ReceivedRequest& r : c.card().received())
    if (r.code >= IOCTL_TQ500_DPRAM_READ_BYTE && r.code <= IOCTL_TQ500_DPRAM_WRITE_DWORD) ++seen;
  seen +=
      c.card().count(IOCTL_TQ500_DPRAM_READ_BLOCK) + c.card().count(IOCTL_TQ500_DPRAM_WRITE_BLOCK);
  EXPECT_EQ(seen, expected);  // nothing out of bounds went out
  // The output buffer handed to the request must match the answer length: 10 for the block read
  // and 4 for the double word.
  EXPECT_EQ(c.requests(IOCTL_TQ500_DPRAM_READ_BLOCK)[0].outputCapacity, 10u);
  EXPECT_EQ(c.requests(IOCTL_TQ500_DPRAM_READ_DWORD)[0].outputCapacity, 4u);
}

// The longest block in the window, and the results of the writes passed through.
TEST_F(RawMemoryTest, BlockWriteOfAThousandBytes) {
  // A call the card refuses returns 2, unlike the 25 of an address outside the window. A refused
  // read must also leave its output alone.
  CardCase c([] {
    std::vector<uint8_t> data(1000);
    // i * 7 is cut to one byte, so the pattern repeats and every byte of the request can be
    // checked.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // 6000 + 1000 = 7000, which is exactly the end of the window, so the write is accepted.
    EXPECT_EQ(TQ500_DPRAMWriteMultiByte(0, 1, 6000, data.data(), 1000), 0);
    EXPECT_EQ(TQ500_DPRAMWriteMultiByte(0, 1, 0, data.data(), 1), 2);
    uint8_t v = 0x77;
    EXPECT_EQ(TQ500_DPRAMReadByte(0, 1, 0, &v), 2);
    EXPECT_EQ(v, 0x77);
  });
  // Block-write layout: the board as one byte, then the address 6000 = 0x1770 little-endian, then
  // the data with no length field.
  Data request = {1, 0x70, 0x17};
  for (size_t i = 0; i < 1000; ++i) request.push_back(static_cast<uint8_t>(i * 7));
  c.card().expect(IOCTL_TQ500_DPRAM_WRITE_BLOCK, request, Bytes({0}));
  // Board 1, address 0, and the single data byte data[0] = 0; the card refuses it.
  c.card().expect(IOCTL_TQ500_DPRAM_WRITE_BLOCK, {1, 0, 0, 0}, Refused());
  // The byte-read layout puts the board and the address in two bytes each, both 0 apart from the
  // board number.
  c.card().expect(IOCTL_TQ500_DPRAM_READ_BYTE, {1, 0, 0, 0}, Refused());
  c.run();
}

}  // namespace
}  // namespace tq500test
