// Build trees configured as the README's lines and the scripts configure them, in folders of the
// test's own: the libraries' install folder as the user names it, the tests switched off in a tree
// that had them, and how many jobs the scripts run at once. Nothing is compiled: configure steps,
// and at most the manual pages.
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

// The value of the cache entry `name` of a build tree ("NAME:TYPE=value"); empty when it has none.
std::string CacheValue(const fs::path& tree, const std::string& name) {
  std::istringstream lines(readFile(tree / "CMakeCache.txt"));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(name + ":")) return line.substr(line.find('=') + 1);
  return "";
}

class BuildOptionsTest : public testsupport::RuntimeDirTest {
 protected:
  // Runs the shell lines in the test's folder; a failure is reported with their output.
  std::string Run(const std::string& script) {
    const ShellResult result = shell(runtimeDir(), script, runtimeDir() / "run.log");
    EXPECT_EQ(result.status, 0) << script << "\n" << result.output;
    return result.output;
  }
};

// A folder named on the command line, typed or not, is where the libraries go, also after the
// prefix changed; without one, Debian's multiarch folder below every prefix.
TEST_F(BuildOptionsTest, LibrariesGoToTheFolderTheUserNames) {
  const std::string multiarch = "lib/" TQ500_LIBRARY_ARCHITECTURE;
  const struct {
    const char* tree;
    const char* options;
    std::string libdir;
  } steps[] = {
      {"untyped", "-DCMAKE_INSTALL_LIBDIR=lib", "lib"},
      {"typed", "-DCMAKE_INSTALL_LIBDIR:PATH=lib", "lib"},
      {"default", "", multiarch},
      {"default", "-DCMAKE_INSTALL_PREFIX=/usr", multiarch},
      {"default", "-DCMAKE_INSTALL_PREFIX=/usr/local", multiarch},
      {"default", "-DCMAKE_INSTALL_LIBDIR=lib", "lib"},
      {"default", "-DCMAKE_INSTALL_PREFIX=/usr", "lib"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.tree) + ": " + step.options);
    const fs::path tree = runtimeDir() / step.tree;
    Run(quoted(CMAKE_COMMAND_PATH) + " -S " + quoted(kSource.string()) + " -B " + quoted(tree.string()) +
        " -G Ninja -DBUILD_TESTING=OFF " + step.options);
    EXPECT_EQ(CacheValue(tree, "CMAKE_INSTALL_LIBDIR"), step.libdir);
    // The installed CMake package names the libraries' folder the install rules use.
    const std::string config = readFile(tree / "packaging/tq500Config.cmake");
    EXPECT_TRUE(contains(config, "\"${PACKAGE_PREFIX_DIR}/" + step.libdir + "/lib")) << config;
  }
}

// The README's `scripts/build -DBUILD_TESTING=OFF` in a tree made with the tests by an earlier
// version (its benchmark switch an option that followed the tests only at the first configure)
// builds no benchmark and needs no GoogleTest: with GoogleTest out of reach the configure step
// would fail. The benchmarks come back with the tests; a switch set by hand holds either way.
TEST_F(BuildOptionsTest, BenchmarksComeAndGoWithTheTests) {
  const fs::path tree = runtimeDir() / "build";
  std::ofstream(runtimeDir() / "earlier.cmake") << "set(TQ500_BUILD_BENCHMARKS ON CACHE BOOL \"Build the benchmarks\")\n";
  const struct {
    const char* options;
    bool benchmarks;
  } steps[] = {
      {"-C earlier.cmake", true},
      {"-DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", false},
      {"-DBUILD_TESTING=ON -UCMAKE_DISABLE_FIND_PACKAGE_GTest", true},
      {"-DBUILD_TESTING=OFF -DTQ500_BUILD_BENCHMARKS=ON", true},
      {"-DBUILD_TESTING=ON -DTQ500_BUILD_BENCHMARKS=OFF", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.options);
    Run("BUILD_DIR=" + quoted(tree.string()) + " " + quoted((kSource / "scripts/build").string()) + " " +
        step.options + " --target manual_pages");
    EXPECT_EQ(contains(readFile(tree / "build.ninja"), "bin/request_bench"), step.benchmarks);
  }
}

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
