// The twelve access routines of both board kinds against a card whose RAM layout is known, and
// the window and address limits.
#include <gtest/gtest.h>

#include "card-driver/dpram_accessors.h"
#include "card-driver/tests/driver_harness.h"

namespace {

using K = fake::Card::Kind;

class Accessors : public testing::TestWithParam<K> {
 protected:
  Accessors()
      : card(GetParam(), GetParam() == K::Strided ? 0xC001 : 0x9030, GetParam() == K::Strided ? 0xC000 : 0xC101, 0x51),
        driver(card) {
    // Fatal ASSERT macros cannot be used in a constructor, so a failed start only marks the test
    // as failed. The tests then run against whatever state the driver reached.
    EXPECT_EQ(driver.start(), STATUS_SUCCESS);
    ext = driver.ext();
    a = &ext->accessors;
  }
  fake::Card card;
  harness::Driver driver;
  PWDM2_DEVICE_EXTENSION ext;
  const DpramAccessors* a;
};

// Wide values are stored low byte first: 0xBEEF puts 0xEF at 0x100 and 0xBE at 0x101. The
// five-byte block at 0x07FD covers 0x07FD..0x0801, so its last byte, 5, crosses 0x0800 and lands
// at 0x0801.
TEST_P(Accessors, ReadsAndWritesLittleEndianAtRamAddresses) {
  a->writeWord(ext, 1, 0x0100, 0xBEEF);
  EXPECT_EQ(card.ram(0x100), 0xEF);
  EXPECT_EQ(card.ram(0x101), 0xBE);
  a->writeDword(ext, 1, 0x1F6C, 0x11223344);
  EXPECT_EQ(a->readDword(ext, 1, 0x1F6C), 0x11223344u);
  EXPECT_EQ(card.ram(0x1F6C), 0x44);
  // 0x1FFF - 1 is 0x1FFE, the last byte below 0x1FFF. A plain byte write there must read back
  // unchanged.
  a->writeByte(ext, 1, 0x1FFF - 1, 0x5A);
  EXPECT_EQ(a->readByte(ext, 1, 0x1FFE), 0x5A);
  const UCHAR block[5] = {1, 2, 3, 4, 5};
  a->writeBlock(ext, 1, 0x07FD, block, 5);
  UCHAR back[5] = {};
  a->readBlock(ext, 1, 0x07FD, back, 5);
  EXPECT_EQ(0, std::memcmp(block, back, 5));
  EXPECT_EQ(card.ram(0x0801), 5);
}

// A word at 0x07FF joins 0x34 (low, at 0x07FF) with 0x12 (high, at 0x0800) into 0x1234. The dword
// at 0x17FE likewise spans 0x1800: bytes 01 02 03 04 read as 0x04030201.
TEST_P(Accessors, WordAt07FFTakesItsHighByteFromTheNextRamByte) {
  card.setRam(0x07FF, {0x34, 0x12});
  EXPECT_EQ(a->readWord(ext, 1, 0x07FF), 0x1234);
  a->writeWord(ext, 1, 0x07FF, 0xA55A);
  EXPECT_EQ(card.ram(0x07FF), 0x5A);
  EXPECT_EQ(card.ram(0x0800), 0xA5);
  card.setRam(0x17FE, {1, 2, 3, 4});
  EXPECT_EQ(a->readDword(ext, 1, 0x17FE), 0x04030201u);
}

// The command byte is RAM 0x1FFF and the answer byte is RAM 0x1FFE on both kinds.
TEST_P(Accessors, CommandAndAnswerUseTheMailboxBytes) {
  a->writeCommand(ext, 1, 0xF2);
  EXPECT_EQ(card.ram(0x1FFF), 0xF2);
  card.setRam(0x1FFE, {0xF0});
  EXPECT_EQ(a->readAnswer(ext, 1), 0xF0);
}

// Window 1 holds 0x2000 bytes, and a range passes while offset plus length stays at most 0x2000.
// So (0x1FFF,1) and the empty range at 0x2000 pass, while (0x1FFF,2), (0x2001,0) and (0xFFFF,2)
// fail. Windows 5 and 255 fail on both kinds.
TEST_P(Accessors, LimitsFollowTheMappedWindows) {
  EXPECT_TRUE(DpramRangeValid(ext, 1, 0, 0x2000));
  EXPECT_TRUE(DpramRangeValid(ext, 1, 0x1FFF, 1));
  EXPECT_TRUE(DpramRangeValid(ext, 1, 0x2000, 0));
  EXPECT_FALSE(DpramRangeValid(ext, 1, 0x1FFF, 2));
  EXPECT_FALSE(DpramRangeValid(ext, 1, 0x2001, 0));
  EXPECT_FALSE(DpramRangeValid(ext, 1, 0xFFFF, 2));
  EXPECT_FALSE(DpramRangeValid(ext, 5, 0, 1));
  EXPECT_FALSE(DpramRangeValid(ext, 255, 0, 1));
  if (GetParam() == K::Strided) {
    EXPECT_FALSE(DpramRangeValid(ext, 0, 0x1000, 1));  // window 0: the control registers
    EXPECT_FALSE(DpramRangeValid(ext, 2, 0, 1));  // windows 2..5: window 5 does not exist
  } else {
    // On the direct kind window 2 accepts offset 0 but not offset 0x10. Window 3 is refused.
    EXPECT_TRUE(DpramRangeValid(ext, 2, 0, 1));    // the switch window
    EXPECT_FALSE(DpramRangeValid(ext, 2, 0x10, 1));
    EXPECT_FALSE(DpramRangeValid(ext, 3, 0, 1));
  }
}

// The third argument names each instance by kind, giving suffixes Direct and Strided.
INSTANTIATE_TEST_SUITE_P(BothKinds, Accessors, testing::Values(K::Direct, K::Strided),
                         [](const auto& info) { return info.param == K::Strided ? "Strided" : "Direct"; });

// Only the strided kind is checked here. A dword write costs eight byte accesses on the fake card
// and a dword read costs four.
TEST(StridedAccessors, WideAccessesAreBytesAndWritesReadTheIdentity) {
  fake::Card card(K::Strided, 0xC001, 0xC000, 0x51);
  harness::Driver driver(card);
  ASSERT_EQ(driver.start(), STATUS_SUCCESS);
  auto* ext = driver.ext();
  // Counts are compared as differences because start() has already made accesses of its own.
  unsigned before = card.byteAccesses;
  ext->accessors.writeDword(ext, 1, 0x10, 0xAABBCCDD);
  EXPECT_EQ(card.byteAccesses - before, 8u);  // four bytes, each followed by an identity read
  before = card.byteAccesses;
  (void)ext->accessors.readDword(ext, 1, 0x10);
  EXPECT_EQ(card.byteAccesses - before, 4u);
}

// Every row addresses window 0. Each must be refused with STATUS_INVALID_PARAMETER and no output,
// before any byte of the card is touched.
TEST(StridedAccessors, RequestsThroughWindowZeroTouchNothing) {
  fake::Card card(K::Strided, 0xC001, 0xC000, 0x51);
  harness::Driver driver(card);
  ASSERT_EQ(driver.start(), STATUS_SUCCESS);
  uint64_t h = 0;
  ASSERT_EQ(driver.pnp.open(&h), STATUS_SUCCESS);
  struct Row {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> in;
  };
  const Row rows[] = {
      {"latch clear register", tq500::IOCTL_TQ500_DPRAM_WRITE_BYTE, {0, 0, 2, 0, 0xFF, 0}},
      {"re-arm register", tq500::IOCTL_TQ500_DPRAM_WRITE_BYTE, {0, 0, 1, 0, 4, 0}},
      {"register read", tq500::IOCTL_TQ500_DPRAM_READ_BYTE, {0, 0, 0, 0}},
      {"ram past the registers", tq500::IOCTL_TQ500_DPRAM_WRITE_WORD, {0, 0, 0x00, 0x10, 1, 2}},
      {"command byte", tq500::IOCTL_TQ500_INTERRUPT_CARD, {0, 0x42}},
      {"port reset", tq500::IOCTL_TQ500_RESET_PORT, {0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const unsigned before = card.byteAccesses;
    auto reply = driver.pnp.control(h, row.code, row.in, 2);
    EXPECT_EQ(reply.status, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(reply.output.empty());
    EXPECT_EQ(card.byteAccesses, before);
  }
  // Across all six rows the card saw neither a re-arm nor a command.
  EXPECT_EQ(card.rearms(), 0u);
  EXPECT_TRUE(card.commands().empty());
  driver.pnp.close(h);
}

}  // namespace
