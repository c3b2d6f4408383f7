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
  // platform chosen; or else with Qt's offscreen platform, on which a window opens.
  Answer Run(const std::string& program, const std::vector<std::string>& args, bool offscreen = false) {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                     "QT_QPA_PLATFORM"};
    if (offscreen) argv.push_back("QT_QPA_PLATFORM=offscreen");
    argv.push_back((kBin / program).string());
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

const char* const kWindowPrograms[] = {"Korvane", "TQ500_DEBUG_MONITOR"};

// An option that neither the program nor Qt knows, a Qt option without its value or an argument
// too many is a usage error: a usage line on standard error and exit status 2, before Qt starts,
// with a display or without one.
TEST_F(ProgramTextTest, TheWindowProgramsRefuseUnknownOptions) {
  for (const char* program : kWindowPrograms) {
    const std::string help = Run(program, {"--help"}).out;
    const std::string usage = help.substr(0, help.find('\n') + 1);
    const bool takesFile = usage.find("[FILE]") != std::string::npos;
    const struct {
      std::vector<std::string> args;
      std::string problem;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-platform=offscreen"}, "unknown option '-platform=offscreen'"},
        {{"-style", "fusion", "-reverse", "--bogus"}, "unknown option '--bogus'"},  // Qt's, then not
        {{"--bogus", "--help"}, "unknown option '--bogus'"},
        {{"--version", "-qwindowtitle", "a", "-z"}, "unknown option '-z'"},
        {{"-platform"}, "option '-platform' needs a value"},
        {takesFile ? std::vector<std::string>{"a.log", "b.log"} : std::vector<std::string>{"a.log"},
         std::string("unexpected argument '") + (takesFile ? "b.log'" : "a.log'")},
    };
    for (const bool offscreen : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(program) + (offscreen ? " offscreen " : " ") + testing::PrintToString(c.args));
        const Answer answer = Run(program, c.args, offscreen);
        EXPECT_EQ(answer.status, 2);
        EXPECT_EQ(answer.out, "");
        EXPECT_EQ(answer.err, std::string(program) + ": " + c.problem + "\n" + usage + "Try '" + program + " --help'.\n");
      }
    }
  }
}

// Qt's own options and their values still reach Qt, in either spelling (-platform, --platform):
// without a display, Qt says which platform or display it could not use.
TEST_F(ProgramTextTest, QtOptionsStillGoToQt) {
  for (const char* program : kWindowPrograms) {
    const struct {
      std::vector<std::string> args;
      std::string said;
    } cases[] = {
        {{"-platform", "nosuch"}, "\"nosuch\""},
        {{"--platform", "nosuch2", "-reverse"}, "\"nosuch2\""},
        {{"-style=fusion", "-display", ":59999"}, "could not connect to display :59999"},
        {{"-qwindowtitle", "--help", "-geometry", "10x10", "-display", ":59998"},
         "could not connect to display :59998"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program) + " " + testing::PrintToString(c.args));
      const Answer answer = Run(program, c.args);
      EXPECT_NE(answer.status, 0);
      EXPECT_NE(answer.status, 2);
      EXPECT_EQ(answer.out, "");
      EXPECT_NE(answer.err.find(c.said), std::string::npos) << answer.err;
      EXPECT_EQ(answer.err.find("Usage:"), std::string::npos) << answer.err;
    }
  }
}

}  // namespace
}  // namespace packagingtest
