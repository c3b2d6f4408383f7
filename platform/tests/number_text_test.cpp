/*
 * Table tests of the two number parsers: parseNumber reads decimal or 0x/0X hexadecimal text
 * within inclusive bounds, parseDigits reads bare digits of a given base, and each answers nullopt
 * for text that is out of range, overflowing, malformed or empty.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

struct NumberCase {
  const char* text;
  uint64_t min;
  uint64_t max;
  std::optional<uint64_t> expected;
};

// gtest finds this PrintTo by argument lookup, so PrintToString below labels a failing case by its
// text alone.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

TEST(NumberText, ParseNumber) {
  // The cases show leading zeros read as decimal ("007" is 7), bounds inclusive at both ends, and
  // one past UINT64_MAX refused in either base.
  const NumberCase cases[] = {
      // valid
      {"0", 0, UINT64_MAX, 0},
      {"125000", 1, 1000000, 125000},
      {"0x7ff", 0, 0x7FF, 0x7FF},
      {"0X1FFFFFFF", 0, 0x1FFFFFFF, 0x1FFFFFFF},
      {"007", 0, 10, 7},
      {"18446744073709551615", 0, UINT64_MAX, UINT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", 0, UINT64_MAX, UINT64_MAX},
      // bounds
      {"1", 1, 1, 1},
      {"0", 1, 10, std::nullopt},
      {"11", 1, 10, std::nullopt},
      {"0x800", 0, 0x7FF, std::nullopt},
      // overflow
      {"18446744073709551616", 0, UINT64_MAX, std::nullopt},
      {"0x10000000000000000", 0, UINT64_MAX, std::nullopt},
      {"99999999999999999999", 0, UINT64_MAX, std::nullopt},
      // junk
      {"-1", 0, UINT64_MAX, std::nullopt},
      {"+1", 0, UINT64_MAX, std::nullopt},
      {" 1", 0, UINT64_MAX, std::nullopt},
      {"1 ", 0, UINT64_MAX, std::nullopt},
      {"12a", 0, UINT64_MAX, std::nullopt},
      {"0x", 0, UINT64_MAX, std::nullopt},
      {"0x-1", 0, UINT64_MAX, std::nullopt},
      {"0x0x1", 0, UINT64_MAX, std::nullopt},
      {"1e3", 0, UINT64_MAX, std::nullopt},
      // empty
      {"", 0, UINT64_MAX, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::parseNumber(c.text, c.min, c.max), c.expected) << testing::PrintToString(c);
}

TEST(NumberText, ParseDigits) {
  struct DigitsCase {
    const char* text;
    int base;
    std::optional<uint64_t> expected;
  };
  // Hex digits are taken in either case; seventeen hex digits overflow 64 bits, which hold
  // sixteen.
  const DigitsCase cases[] = {
      {"7A98AE7D", 16, 0x7A98AE7D},
      {"c1", 16, 0xC1},
      {"10", 2, 2},
      {"FFFFFFFFFFFFFFFF", 16, UINT64_MAX},
      {"10000000000000000", 16, std::nullopt},  // overflow
      {"0x10", 16, std::nullopt},               // no prefix here
      {"1G", 16, std::nullopt},
      {"-1", 16, std::nullopt},
      {"12", 2, std::nullopt},
      {"", 16, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::parseDigits(c.text, c.base), c.expected) << '"' << c.text << "\" base " << c.base;
}

}  // namespace
