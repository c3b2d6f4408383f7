// The README's own program, compiled and run with the README's lines against tq500drv, so the
// README stays true.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "card-library/tests/canbus_tool.h"
#include "card-library/tests/driver_host_test.h"
#include "platform/tests/support/readme_blocks.h"
#include "platform/tests/support/spawned_process.h"

namespace tq500test {
namespace {

namespace fs = std::filesystem;

// The README heading whose code blocks hold the example program and its compile lines.
constexpr const char* kSection = "## Use the card library from your own program";

// Reads a whole file into a string; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using ReadmeExampleTest = DriverHostTest;

// If the section has several matching blocks, the last one wins: the one containing main is the
// source, and the one starting with "cc " is the commands.
TEST_F(ReadmeExampleTest, CompilesAsWrittenAndItsFrameShowsInCanbusDump) {
  std::string source, commands;
  for (const auto& block : testsupport::readmeBlocks(fs::path(TQ500_SOURCE_DIR) / "README.md", kSection)) {
    if (block.find("int main(void)") != std::string::npos) source = block;
    if (block.starts_with("cc ")) commands = block;
  }
  ASSERT_FALSE(source.empty()) << "no example program in the README section";
  ASSERT_FALSE(commands.empty()) << "no compile line in the README section";

  // A checkout as the README's lines see it: include/ and build/bin/ of this build.
  const fs::path top = runtimeDir() / "checkout";
  fs::create_directories(top / "build");
  // The symlinks let the README's relative include/ and build/bin/ paths resolve to this build's
  // headers and binaries.
  fs::create_directory_symlink(fs::path(TQ500_SOURCE_DIR) / "include", top / "include");
  fs::create_directory_symlink(TQ500_BIN_DIR, top / "build" / "bin");
  std::ofstream(top / "example.c") << source;

  // The driver runs and the dump is attached before the program starts, so the frame it sends is
  // caught.
  StartDriver();
  CanbusDump dump;
  ASSERT_TRUE(dump.waitAttached());

  const fs::path log = top / "commands.log";
  // -e stops at the first failing command; the checkout path arrives as $0, and all output goes to
  // commands.log.
  testsupport::SpawnedProcess shell({"/bin/sh", "-ec", "cd \"$0\"\n" + commands, top.string()}, {.file = log.string()});
  ASSERT_EQ(shell.waitExit(std::chrono::seconds(60)), 0) << commands << ReadFile(log);
  // The example program must report a result of 0 on its output.
  EXPECT_NE(ReadFile(log).find("result 0"), std::string::npos) << ReadFile(log);

  const auto frame = dump.frame(10000);
  ASSERT_TRUE(frame);
  // The dump shows the frame as id#data: identifier 123 and four data bytes.
  EXPECT_EQ(frame->first, "123#11223344");
}

}  // namespace
}  // namespace tq500test
