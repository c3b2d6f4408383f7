// Clocks on the monotonic and the real-time clock of the system.
#include "platform/clocks.h"

#include <cerrno>
#include <ctime>

namespace platform {

int64_t queryPerformanceCounter() {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int64_t queryPerformanceFrequency() { return 1'000'000'000; }

uint32_t timeGetTime() { return static_cast<uint32_t>(queryPerformanceCounter() / 1'000'000); }

uint32_t timeBeginPeriod(uint32_t) { return 0; }

uint32_t timeEndPeriod(uint32_t) { return 0; }

void sleepMs(uint32_t ms) {
  // An absolute wake-up time keeps the full length when a signal interrupts the sleep.
  timespec until {};
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += long{ms % 1000} * 1'000'000;
  if (until.tv_nsec >= 1'000'000'000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1'000'000'000;
  }
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void sleepToNextTick() {
  const int64_t next = (queryPerformanceCounter() / 1'000'000 + 1) * 1'000'000;
  const timespec until{static_cast<time_t>(next / 1'000'000'000),
                       static_cast<long>(next % 1'000'000'000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

SystemTime getLocalTime() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local {};
  ::localtime_r(&now.tv_sec, &local);
  SystemTime t {};
  t.year = static_cast<uint16_t>(local.tm_year + 1900);
  t.month = static_cast<uint16_t>(local.tm_mon + 1);
  t.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
  t.day = static_cast<uint16_t>(local.tm_mday);
  t.hour = static_cast<uint16_t>(local.tm_hour);
  t.minute = static_cast<uint16_t>(local.tm_min);
  // A leap second reads as 60 here; the record keeps the 0..59 of its own convention.
  t.second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  t.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1'000'000);
  return t;
}

}  // namespace platform
