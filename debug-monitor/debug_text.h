// The debug monitor's rules for debug texts that need no widget: what a copy-data
// message may carry, the separator and the line limit of the log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace monitor {

// The window title the card library looks for, and the program's name.
inline constexpr const char* kMonitorTitle = "TQ500_DEBUG_MONITOR";

// A text of at most 100 characters with its terminating NUL.
inline constexpr std::size_t kMaxDebugTextCount = 101;
// The zeroed buffer the message's bytes are copied into, so the text is terminated even when the
// sender's count includes no NUL.
inline constexpr std::size_t kDebugTextBufferSize = 102;
// The log is emptied when an append makes it longer than this.
inline constexpr std::size_t kMaxLogLines = 9999;

// The text to append for a message's bytes (its count is bytes.size()): empty when the count is
// above 101 bytes (refused); otherwise the bytes up to the first NUL, which may be an empty text.
std::optional<std::string> takeDebugText(std::span<const uint8_t> bytes);

// Three runs of 71 '=' (213 in one line) and CR LF.
std::string separatorText();

// Whether a log of this many lines (wrapped lines included) must be emptied.
inline bool exceedsLineLimit(std::size_t lines) { return lines > kMaxLogLines; }

}  // namespace monitor
