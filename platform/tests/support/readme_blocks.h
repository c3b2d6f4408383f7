// The README's indented blocks (commands, programs), so tests run what the README shows.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The indented blocks of the section headed exactly `heading` ("## ..."), without their
// indentation; a blank line inside a block stays in it.
std::vector<std::string> readmeBlocks(const std::filesystem::path& readme, std::string_view heading);

}  // namespace testsupport
