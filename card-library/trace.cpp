// Trace lines: the 64-bit build writes them to the debugger output, the other build stays silent.
#include <cstdarg>
#include <cstdio>

#include "card-library/library_state.h"
#include "platform/debug_output.h"

#ifndef TQ500_TRACE
#define TQ500_TRACE 0
#endif

namespace tq500lib {

void Trace(const char* format, ...) {
#if TQ500_TRACE
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  platform::outputDebugString(line);
#else
  (void)format;
#endif
}

}  // namespace tq500lib
