#include "platform/clocks.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace platform;

TEST(Clocks, CounterIsNanosecondsAndMonotonic) {
  EXPECT_EQ(queryPerformanceFrequency(), 1'000'000'000);
  const int64_t c0 = queryPerformanceCounter();
  const uint32_t t0 = timeGetTime();
  sleepMs(30);
  const int64_t c1 = queryPerformanceCounter();
  const uint32_t t1 = timeGetTime();
  const int64_t c2 = queryPerformanceCounter();
  EXPECT_GE(c1 - c0, 30'000'000);
  // Unsigned difference: correct across the 32-bit wrap as well.
  EXPECT_GE(static_cast<uint32_t>(t1 - t0), 30u);
  // Both count the same time: the millisecond clock is the low 32 bits of the counter's
  // milliseconds, read between c1 and c2.
  const uint32_t low = static_cast<uint32_t>(c1 / 1'000'000);
  const uint32_t high = static_cast<uint32_t>(c2 / 1'000'000);
  EXPECT_LE(static_cast<uint32_t>(t1 - low), static_cast<uint32_t>(high - low));
}

TEST(Clocks, SleepToNextTickEndsOnAFreshMillisecond) {
  for (int i = 0; i < 5; ++i) {
    const uint32_t before = timeGetTime();
    sleepToNextTick();
    EXPECT_NE(timeGetTime(), before);
  }
}

TEST(Clocks, TimerResolutionCallsHaveNoEffect) {
  EXPECT_EQ(timeBeginPeriod(1), 0u);
  EXPECT_EQ(timeEndPeriod(1), 0u);
}

TEST(Clocks, LocalTimeRecordIsConsistent) {
  SystemTime t = getLocalTime();
  ASSERT_GE(t.year, 2020);
  ASSERT_GE(t.month, 1);
  ASSERT_LE(t.month, 12);
  ASSERT_GE(t.day, 1);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  EXPECT_LE(t.second, 59);
  EXPECT_LE(t.milliseconds, 999);
  using namespace std::chrono;
  year_month_day date{year{t.year}, month{t.month}, day{t.day}};
  ASSERT_TRUE(date.ok());
  EXPECT_EQ(t.dayOfWeek, weekday{sys_days{date}}.c_encoding());  // 0 = Sunday
}
