// Clocks and the local date-and-time record.
#pragma once
#include <cstdint>

namespace platform {

int64_t queryPerformanceCounter();    // monotonic, in nanoseconds
int64_t queryPerformanceFrequency();  // 1'000'000'000
uint32_t timeGetTime();               // milliseconds, wraps at 2^32
uint32_t timeBeginPeriod(uint32_t ms);  // no effect here; returns 0
uint32_t timeEndPeriod(uint32_t ms);    // no effect here; returns 0
void sleepMs(uint32_t ms);
// Sleeps until timeGetTime() has moved on by one, as a 1 ms sleep does under a 1 ms timer
// resolution: passes of a loop that sleeps so stay one millisecond apart instead of drifting.
void sleepToNextTick();

// 16 bytes, eight unsigned 16-bit values, in this order.
struct SystemTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;  // 0 = Sunday
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
static_assert(sizeof(SystemTime) == 16);

SystemTime getLocalTime();

}  // namespace platform
