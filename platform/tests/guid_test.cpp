/*
 * Checks the Guid text form in both directions: toString writes upper case in braces, and
 * parseGuid accepts braces or none in any mix of case but refuses any malformed text.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {
// Every accepted spelling in the parsing test must compare equal to this one value.
constexpr Guid kSample{0x7A98AE7D, 0x82C9, 0x4623, {0x96, 0x8E, 0xC1, 0xA3, 0x53, 0x73, 0x2E, 0xCC}};
}

TEST(Guid, TextFormIsUpperCaseWithBraces) {
  EXPECT_EQ(toString(kSample), "{7A98AE7D-82C9-4623-968E-C1A353732ECC}");
  EXPECT_EQ(toString(Guid{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParsesWithOrWithoutBracesInAnyCase) {
  for (const char* text : {"{7A98AE7D-82C9-4623-968E-C1A353732ECC}",
                           "7a98ae7d-82c9-4623-968e-c1a353732ecc",
                           "{7a98AE7D-82c9-4623-968E-c1a353732ECC}"}) {
    auto g = parseGuid(text);
    ASSERT_TRUE(g) << text;
    EXPECT_EQ(*g, kSample) << text;
  }
}

TEST(Guid, RefusesMalformedText) {
  // Each string breaks one rule: empty, no digits, one brace missing, the last group a digit short
  // or long, an underscore for a dash, a non-hex G, or a trailing space.
  for (const char* text : {"", "{}", "{7A98AE7D-82C9-4623-968E-C1A353732ECC",
                           "7A98AE7D-82C9-4623-968E-C1A353732ECC}",
                           "{7A98AE7D-82C9-4623-968E-C1A353732EC}",
                           "{7A98AE7D-82C9-4623-968E-C1A353732ECCC}",
                           "{7A98AE7D_82C9-4623-968E-C1A353732ECC}",
                           "{7A98AE7G-82C9-4623-968E-C1A353732ECC}",
                           "{7A98AE7D-82C9-4623-968E-C1A353732EC }"})
    EXPECT_FALSE(parseGuid(text)) << text;
}
