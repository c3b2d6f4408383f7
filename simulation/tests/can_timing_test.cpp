/*
 * Checks the simulated controller's timing helpers against tables of expected results. The first
 * is the acceptance-filter decision for a frame, given four code bytes and four mask bytes. The
 * others are the bit rate for each baud index and the bit rate derived from the two bus timing
 * register bytes. The filter rows run as one parameterized test with one instance per row of
 * kCases, while the two bit-rate tables are looped inside plain tests.
 */
#include "simulation/can_timing.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// One filter row holds the code and mask in register order, the frame's fields, and whether the
// controller must take the frame. A set mask bit makes that bit don't-care, so the all-0xFF mask
// of the first two rows takes any frame.
struct FilterCase {
  const char* what;
  uint8_t code[4];
  uint8_t mask[4];
  bool extended;
  uint32_t id;
  bool remote;
  uint8_t len;
  uint8_t data0, data1;
  bool accepted;
};

// The case's own words in ctest's names and failure messages, not a dump of its bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.what; }

// 11-bit: ACR0 = ID.10-3, ACR1 = ID.2-0 | RTR << 4 (low nibble unused), ACR2/3 = data bytes 0/1.
// 29-bit: ACR0..2 = ID.28-5, ACR3 = ID.4-0 << 3 | RTR << 2 (two low bits unused).
const FilterCase kCases[] = {
    {"open mask takes everything", {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, false, 0x7FF, false, 8, 1, 2, true},
    {"open mask takes 29-bit", {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, true, 0x1FFFFFFF, true, 0, 0, 0, true},
    {"11-bit exact id", {0x24, 0x60, 0, 0}, {0x00, 0x0F, 0xFF, 0xFF}, false, 0x123, false, 2, 9, 9, true},
    {"11-bit other id", {0x24, 0x60, 0, 0}, {0x00, 0x0F, 0xFF, 0xFF}, false, 0x124, false, 2, 9, 9, false},
    {"11-bit low bits masked", {0x24, 0x00, 0, 0}, {0x00, 0xEF, 0xFF, 0xFF}, false, 0x127, false, 0, 0, 0, true},
    {"11-bit rtr must be clear", {0x24, 0x60, 0, 0}, {0x00, 0x0F, 0xFF, 0xFF}, false, 0x123, true, 0, 0, 0, false},
    {"11-bit rtr required", {0x24, 0x70, 0, 0}, {0x00, 0x0F, 0xFF, 0xFF}, false, 0x123, true, 0, 0, 0, true},
    {"11-bit unused nibble ignored", {0x24, 0x6F, 0, 0}, {0x00, 0x00, 0xFF, 0xFF}, false, 0x123, false, 0, 0, 0, true},
    {"11-bit first data byte matches", {0, 0, 0xAB, 0}, {0xFF, 0xFF, 0x00, 0xFF}, false, 0x1, false, 1, 0xAB, 0, true},
    {"11-bit first data byte differs", {0, 0, 0xAB, 0}, {0xFF, 0xFF, 0x00, 0xFF}, false, 0x1, false, 1, 0xAC, 0, false},
    {"11-bit second data byte differs", {0, 0, 0, 0xCD}, {0xFF, 0xFF, 0xFF, 0x00}, false, 0x1, false, 2, 0, 0xCE, false},
    {"11-bit absent data bytes match", {0, 0, 0xAB, 0xCD}, {0xFF, 0xFF, 0x00, 0x00}, false, 0x1, false, 0, 0, 0, true},
    {"11-bit absent second byte matches", {0, 0, 0xAB, 0xCD}, {0xFF, 0xFF, 0x00, 0x00}, false, 0x1, false, 1, 0xAB, 0, true},
    {"11-bit remote carries no data", {0, 0x10, 0xAB, 0xCD}, {0xFF, 0xEF, 0x00, 0x00}, false, 0x1, true, 8, 0, 0, true},
    {"11-bit id ignores data mask bits", {0xFF, 0xE0, 0, 0}, {0x00, 0x1F, 0xFF, 0xFF}, false, 0x7FF, false, 8, 1, 2, true},
    {"29-bit exact id", {0x91, 0xA2, 0xB3, 0x18}, {0, 0, 0, 0x03}, true, 0x12345663, false, 0, 0, 0, true},
    {"29-bit other id", {0x91, 0xA2, 0xB3, 0x18}, {0, 0, 0, 0x03}, true, 0x12345664, false, 0, 0, 0, false},
    {"29-bit data never compared", {0x91, 0xA2, 0xB3, 0x18}, {0, 0, 0, 0x03}, true, 0x12345663, false, 8, 0xFF, 0xFF, true},
    {"29-bit rtr must be clear", {0x91, 0xA2, 0xB3, 0x18}, {0, 0, 0, 0x03}, true, 0x12345663, true, 0, 0, 0, false},
    {"29-bit rtr required", {0x91, 0xA2, 0xB3, 0x1C}, {0, 0, 0, 0x03}, true, 0x12345663, true, 0, 0, 0, true},
    {"29-bit unused bits ignored", {0x91, 0xA2, 0xB3, 0x1B}, {0, 0, 0, 0x00}, true, 0x12345663, false, 0, 0, 0, true},
    {"29-bit high bits masked", {0x00, 0xA2, 0xB3, 0x18}, {0xFF, 0, 0, 0x03}, true, 0x1FF45663, false, 0, 0, 0, true},
    {"11-bit frame read with 11-bit layout", {0x91, 0xA2, 0xB3, 0x18}, {0, 0, 0, 0x03}, false, 0x48D, false, 2, 0xB3, 0x18, true},
    {"11-bit frame, second byte differs", {0x91, 0xA2, 0xB3, 0x18}, {0, 0, 0, 0x03}, false, 0x48D, false, 2, 0xB3, 0x00, false},
};

class AcceptanceFilter : public ::testing::TestWithParam<FilterCase> {};

// Worked row "11-bit exact id": 0x123 >> 3 = 0x24 fills ACR0, and the low three id bits, 3 << 5 =
// 0x60, fill ACR1. Mask 0x0F on ACR1 frees only the unused nibble, so the RTR bit 0x10 must be
// clear, and 0x124 fails.
TEST_P(AcceptanceFilter, DecidesLikeTheController) {
  const FilterCase& c = GetParam();
  sim::BusFrame f;
  f.extended = c.extended;
  f.id = c.id;
  f.remote = c.remote;
  f.len = c.len;
  f.data[0] = c.data0;
  f.data[1] = c.data1;
  // Only the first two data bytes are set, since by the layout above ACR2/3 are the only data
  // bytes the filter can compare.
  EXPECT_EQ(sim::sja1000Accepts(c.code, c.mask, f), c.accepted) << c.what;
}

// One test per row of kCases; PrintTo above shows a row as its description in failure output.
INSTANTIATE_TEST_SUITE_P(Cases, AcceptanceFilter, ::testing::ValuesIn(kCases));

TEST(BitRate, EightBaudIndexes) {
  // Indexes 1 to 8 map to the listed rates; 0, 9 and 255 fall outside the table and give 0.
  const uint32_t want[10] = {0, 10000, 20000, 50000, 125000, 250000, 500000, 800000, 1000000, 0};
  for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(sim::bitrateFromBaudIndex(i), want[i]) << int(i);
  EXPECT_EQ(sim::bitrateFromBaudIndex(255), 0u);
}

// Each row fits 8 MHz divided by (BRP + 1), with BRP taken from bt0's low six bits, and by the
// quanta per bit, 1 + (TSEG1 + 1) + (TSEG2 + 1), from bt1. For 0x03, 0x1C that is 8000000 / (4 *
// 16) = 125000; for 0x31, BRP is 49, giving 8000000 / (50 * 16) = 10000.
TEST(BitRate, UserTiming) {
  struct {
    uint8_t bt0, bt1;
    uint32_t rate;
  } cases[] = {
      {0x03, 0x1C, 125000}, {0x00, 0x14, 1000000}, {0x00, 0x16, 800000}, {0x00, 0x1C, 500000},
      {0x01, 0x1C, 250000}, {0x31, 0x1C, 10000},   {0x18, 0x1C, 20000},   {0x47, 0x2F, 50000},
      {0xC3, 0x9C, 125000},  // jump width and sampling bits do not change the rate
  };
  // Bytes print in hex, so a failing row reads as its register values.
  for (const auto& c : cases) EXPECT_EQ(sim::bitrateFromBtr(c.bt0, c.bt1), c.rate) << std::hex << int(c.bt0) << " " << int(c.bt1);
}

}  // namespace
