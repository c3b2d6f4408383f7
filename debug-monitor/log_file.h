// A file for the log, read and judged without the view: one the view could not show at once (more
// lines than the log holds, or a line too long to lay out quickly) never reaches it.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "debug-monitor/debug_text.h"

namespace monitor {

// A line of a file counts as one line of the log for every 100 characters it holds or begins, as a
// window as wide as the longest debug text wraps it; an empty line counts once.
inline constexpr std::size_t kLogLineCharacters = kMaxDebugTextCount - 1;
// A longer line is refused: the view lays out a line as a whole, in a time that grows with the
// square of its length.
inline constexpr std::size_t kMaxLogFileLineCharacters = 10 * kLogLineCharacters;
// The largest file that fits: 9999 lines of 100 characters with CR LF between them. A larger one is
// refused before it is read.
inline constexpr std::size_t kMaxLogFileBytes = kMaxLogLines * kLogLineCharacters + (kMaxLogLines - 1) * 2;

// The lines of the log that a file's bytes make, counted as above. A line ends at CR LF, CR or LF,
// as the view breaks it; what follows the last break is a line too, also when empty, as the log
// counts it. Empty when a line is longer than kMaxLogFileLineCharacters; counting stops once the
// lines are more than the log holds.
std::optional<std::size_t> logLinesOfFile(std::string_view bytes);

// Whether the log can take a file of these bytes: at most 9999 lines, none too long.
bool fitsLog(std::string_view bytes);

// The bytes of the file at `path` when the log can take them; empty when it is no regular file,
// cannot be read, is larger than kMaxLogFileBytes (then unread) or does not fit.
std::optional<std::string> readLogFile(const std::string& path);

}  // namespace monitor
