// The manual pages of the four programs render without a complaint and name every option the
// program's --help names; the programs answer --help and --version on the terminal, the two with
// windows without a display.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/tests/shell.h"
#include "platform/tests/support/runtime_dir.h"
#include "platform/tests/support/spawned_process.h"

namespace packagingtest {
namespace {

namespace fs = std::filesystem;

const fs::path kBin = fs::path(TQ500_BUILD_DIR) / "bin";

struct Program {
  const char* name;
  std::vector<std::vector<std::string>> helps;  // the arguments of each help it gives
};

const Program kPrograms[] = {
    {"tq500drv", {{"--help"}}},
    {"canbus", {{"--help"}, {"dump", "--help"}, {"send", "--help"}, {"gen", "--help"}}},
    {"Korvane", {{"--help"}, {"-h"}}},
    {"TQ500_DEBUG_MONITOR", {{"--help"}, {"-h"}}},
};

class ProgramTextTest : public testsupport::RuntimeDirTest {
 protected:
  struct Answer {
    int status;
    std::string out, err;
  };
  // The program run as from a terminal without any display: no X server, no Wayland, no Qt
  // platform chosen.
  Answer Run(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                     "QT_QPA_PLATFORM", (kBin / program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out = runtimeDir() / "out.txt", err = runtimeDir() / "err.txt";
    testsupport::SpawnedProcess process(argv, {.file = out.string(), .errorFile = err.string()});
    Answer answer{process.waitExit(), "", ""};
    answer.out = readFile(out);
    answer.err = readFile(err);
    return answer;
  }
};

TEST_F(ProgramTextTest, HelpAndVersionWithoutADisplay) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    for (const auto& args : program.helps) {
      const Answer help = Run(program.name, args);
      EXPECT_EQ(help.status, 0) << help.err;
      EXPECT_EQ(help.err, "");
      EXPECT_TRUE(std::regex_search(help.out, std::regex("^[Uu]sage: (canbus|" + std::string(program.name) + ") ")))
          << help.out;
    }
    const Answer version = Run(program.name, {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, std::string(program.name) + " (TQ500 CAN software set) " TQ500_VERSION "\n");
  }
}

// Rendered as man shows them, with groff's warnings on; the page's own text names each long
// option of the program's --help.
TEST_F(ProgramTextTest, ManualPagesRenderAndNameEveryOption) {
  ASSERT_EQ(shell(runtimeDir(), "command -v man", runtimeDir() / "which.log").status, 0)
      << "man is missing: scripts/setup installs it";
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const fs::path page = fs::path(MANUAL_PAGES_DIR) / (std::string(program.name) + ".1.gz");
    ASSERT_TRUE(fs::exists(page)) << page;
    const ShellResult shown = shell(runtimeDir(),
                                    "LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " + quoted(page.string()) +
                                        " 2>warnings.txt",
                                    runtimeDir() / "shown.txt");
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(readFile(runtimeDir() / "warnings.txt"), "");
    EXPECT_TRUE(shown.output.find("NAME\n       " + std::string(program.name) + " - ") != std::string::npos)
        << shown.output;

    // The page's source with its escaped hyphens as hyphens.
    std::string source = readFile(fs::path(MANUAL_PAGES_DIR) / (std::string(program.name) + ".1"));
    source = std::regex_replace(source, std::regex(R"(\\-)"), "-");
    const std::regex longOption("--[a-z][a-z-]*");
    std::set<std::string> options;
    for (const auto& args : program.helps) {
      const std::string help = Run(program.name, args).out;
      for (std::sregex_iterator it(help.begin(), help.end(), longOption), end; it != end; ++it)
        options.insert(it->str());
    }
    EXPECT_FALSE(options.empty());
    for (const std::string& option : options)
      EXPECT_TRUE(source.find(option) != std::string::npos) << option << " is not in " << page;
  }
}

}  // namespace
}  // namespace packagingtest
