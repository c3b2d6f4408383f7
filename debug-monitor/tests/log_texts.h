// Texts of many lines for the tests of the log's bounds.
#pragma once
#include <cstddef>
#include <string>

namespace monitortest {

// `count` copies of `line` with `lineBreak` between them.
inline std::string joined(std::size_t count, const std::string& line, const std::string& lineBreak = "\r\n") {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i ? lineBreak : "") + line;
  return text;
}

}  // namespace monitortest
