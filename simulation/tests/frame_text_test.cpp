/*
 * Checks the candump-style frame text parser and printer on good and bad texts, and the platform
 * number reader that canbus uses for option values.
 */
#include "simulation/canbus/frame_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/number_text.h"

namespace {

// A text that must parse, the frame it gives, and the text formatFrame prints back for that frame.
struct Good {
  const char* text;
  uint32_t id;
  bool extended, remote;
  uint8_t len;
  uint8_t data[8];
  const char* canonical;
};

// A four-digit id makes a frame extended and prints with eight digits; short ids pad to three,
// lowercase is taken, and a dot between bytes is dropped.
const Good kGood[] = {
    {"123#11223344", 0x123, false, false, 4, {0x11, 0x22, 0x33, 0x44}, "123#11223344"},
    {"1ABCDEF0#", 0x1ABCDEF0, true, false, 0, {}, "1ABCDEF0#"},
    {"123#R", 0x123, false, true, 0, {}, "123#R"},
    {"123#R4", 0x123, false, true, 4, {}, "123#R4"},
    {"7FF#0102030405060708", 0x7FF, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}, "7FF#0102030405060708"},
    {"1#aa.bb", 0x1, false, false, 2, {0xAA, 0xBB}, "001#AABB"},
    {"0800#", 0x800, true, false, 0, {}, "00000800#"},
    {"1FFFFFFF#R", 0x1FFFFFFF, true, true, 0, {}, "1FFFFFFF#R"},
};

TEST(FrameText, ParsesAndPrintsCandumpNotation) {
  for (const auto& g : kGood) {
    sim::BusFrame f;
    std::string why;
    ASSERT_TRUE(canbus::parseFrame(g.text, f, &why)) << g.text << ": " << why;
    EXPECT_EQ(f.id, g.id) << g.text;
    EXPECT_EQ(f.extended, g.extended) << g.text;
    EXPECT_EQ(f.remote, g.remote) << g.text;
    ASSERT_EQ(f.len, g.len) << g.text;
    // Remote frames keep a length but no data, so their bytes are not compared.
    if (!g.remote) {
      for (int i = 0; i < g.len; ++i) EXPECT_EQ(f.data[i], g.data[i]) << g.text;
    }
    EXPECT_EQ(canbus::formatFrame(f), g.canonical);
  }
}

TEST(FrameText, RefusesWhatIsNoFrame) {
  for (const char* bad : {"", "123", "#11", "800#", "G12#", "20000000#", "123456789#", "123#1", "123#112",
                          "123#1122334455667788AA", "123#zz", "123#R9", "123#RR", "123#11.2", "123#R 1"}) {
    sim::BusFrame f;
    std::string why;
    EXPECT_FALSE(canbus::parseFrame(bad, f, &why)) << bad;
    // Every refusal must also give a reason in why.
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST(FrameText, Numbers) {
  // canbus reads its option values with the platform's reader.
  EXPECT_EQ(platform::parseNumber("125000", 1, 1000000), 125000u);
  EXPECT_EQ(platform::parseNumber("0x7ff", 0, 0x7FF), 0x7FFu);
  // With a range of 1 to 1000000, the cases are empty, below the minimum, not fully numeric, above
  // the maximum, or too large to hold, and all are refused.
  for (const char* bad : {"", "0", "-1", "12a", "0x", "1000001", "99999999999999999999"})
    EXPECT_FALSE(platform::parseNumber(bad, 1, 1000000)) << bad;
}

}  // namespace
