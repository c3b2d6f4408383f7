// Debugger output: whole lines to the sink named by $TQ500_DEBUG_OUTPUT (a file path or "stderr").
#pragma once
#include <string_view>

namespace platform {

// Writes the text as one line (a newline is added when missing). Silent when the variable is unset.
void outputDebugString(std::string_view text);

}  // namespace platform
