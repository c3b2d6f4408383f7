// Build trees configured as the README's lines and the scripts configure them, in folders of the
// test's own: how many jobs the scripts run at once. Nothing is compiled: configure steps, and at
// most the manual pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "packaging/tests/shell.h"
#include "platform/tests/support/runtime_dir.h"

namespace packagingtest {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = TQ500_SOURCE_DIR;

class BuildOptionsTest : public testsupport::RuntimeDirTest {
 protected:
  // Runs the shell lines in the test's folder; a failure is reported with their output.
  std::string Run(const std::string& script) {
    const ShellResult result = shell(runtimeDir(), script, runtimeDir() / "run.log");
    EXPECT_EQ(result.status, 0) << script << "\n" << result.output;
    return result.output;
  }
};

// The number after "-j" in the logged command line that starts with `command`; empty when none.
std::string JobsOf(const std::string& log, const std::string& command) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(command + " ")) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;)
      if (word == "-j" && words >> word) return word;
  }
  return "";
}

// scripts/test, and the scripts/build it runs, take as many jobs at once as
// CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL say, one per processor without them. The
// real cmake and ctest run, each behind a wrapper that writes down its command line.
TEST_F(BuildOptionsTest, ScriptsRunAsManyJobsAsAsked) {
  const fs::path wrappers = runtimeDir() / "wrappers", log = runtimeDir() / "commands.log";
  fs::create_directory(wrappers);
  for (const auto& [name, real] : {std::pair{"cmake", CMAKE_COMMAND_PATH}, std::pair{"ctest", CTEST_COMMAND_PATH}}) {
    const fs::path wrapper = wrappers / name;
    std::ofstream(wrapper) << "#!/bin/sh\necho \"" << name << " $*\" >> " << quoted(log.string()) << "\nexec "
                           << quoted(real) << " \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
  }
  std::string processors = Run("nproc");
  processors.resize(processors.find('\n'));

  const struct {
    const char* environment;
    std::string buildJobs, testJobs;
  } cases[] = {
      {"", processors, processors},
      {"CMAKE_BUILD_PARALLEL_LEVEL=1 CTEST_PARALLEL_LEVEL=2", "1", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    fs::remove(log);
    Run("unset CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL\nPATH=" + quoted(wrappers.string()) +
        ":$PATH BUILD_DIR=" + quoted((runtimeDir() / "build").string()) + " " + c.environment + " " +
        quoted((kSource / "scripts/test").string()) + " -DBUILD_TESTING=OFF --target manual_pages");
    const std::string commands = readFile(log);
    EXPECT_EQ(JobsOf(commands, "cmake --build"), c.buildJobs) << commands;
    EXPECT_EQ(JobsOf(commands, "ctest"), c.testJobs) << commands;
  }
}

}  // namespace
}  // namespace packagingtest
