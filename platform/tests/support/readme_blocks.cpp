/*
 * Scans the README line by line: a "## " heading turns the section on only when it matches
 * exactly, and within it lines indented four spaces gather into blocks.
 */
#include "platform/tests/support/readme_blocks.h"

#include <fstream>

namespace testsupport {

std::vector<std::string> readmeBlocks(const std::filesystem::path& readme, std::string_view heading) {
  std::ifstream in(readme);
  std::vector<std::string> blocks;
  std::string line, pending;  // blank lines belong to a block only when it goes on after them
  bool inSection = false;
  bool inBlock = false;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) {
      inSection = line == heading;
      inBlock = false;
      continue;
    }
    if (!inSection) continue;
    if (line.starts_with("    ")) {
      if (!inBlock) blocks.emplace_back();
      // Held blank lines go in only when the block goes on: "    a", "", "    b" gives "a\n\nb\n",
      // while a trailing blank line is dropped.
      blocks.back() += pending + line.substr(4) + "\n";
      pending.clear();
      inBlock = true;
    } else if (line.empty() && inBlock) {
      pending += "\n";
    } else {
      inBlock = false;
      pending.clear();
    }
  }
  return blocks;
}

}  // namespace testsupport
