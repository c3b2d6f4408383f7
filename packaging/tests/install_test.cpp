// This build installed with `cmake --install` into a prefix of the test's own and used as the
// README's Install section shows: its example built with pkg-config and with CMake against the
// prefix, run against the prefix's tq500drv, and the prefix's Korvane loading the prefix's
// libraries. The system is left alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/tests/install_tree.h"
#include "packaging/tests/shell.h"
#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/readme_blocks.h"
#include "platform/tests/support/runtime_dir.h"

namespace packagingtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kReadme = fs::path(TQ500_SOURCE_DIR) / "README.md";

// The README block of `heading` that contains `text`; empty when there is none.
std::string ReadmeBlock(const char* heading, const std::string& text) {
  for (const std::string& block : testsupport::readmeBlocks(kReadme, heading))
    if (block.find(text) != std::string::npos) return block;
  return "";
}

// The lines of `text` that mention `word`.
std::string LinesWith(const std::string& text, const std::string& word) {
  std::istringstream lines(text);
  std::string found;
  for (std::string line; std::getline(lines, line);)
    if (line.find(word) != std::string::npos) found += line + "\n";
  return found;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Nothing of the caller's environment leads a build or a program elsewhere.
const std::string kCleanEnvironment =
    "unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH LD_LIBRARY_PATH TQ500_LIBRARY_PATH\n";

class InstalledPrefixTest : public testsupport::RuntimeDirTest {
 protected:
  void SetUp() override {
    RuntimeDirTest::SetUp();
    prefix_ = runtimeDir() / "prefix";
    const ShellResult install = installBuildTree(runtimeDir(), prefix_);
    ASSERT_EQ(install.status, 0) << install.output;
  }
  void TearDown() override {
    if (driver_) driver_->stop(SIGTERM);
    driver_.reset();
    RuntimeDirTest::TearDown();
  }

  // The prefix's tq500drv with its default cards, in the test's runtime directory.
  void StartDriver() {
    driver_.emplace((prefix_ / INSTALL_BINDIR / "tq500drv").string(), std::vector<std::string>{});
    ASSERT_TRUE(driver_->started());
    ASSERT_TRUE(driver_->waitForDevices(4, 10s)) << "the installed tq500drv published no cards";
  }

  fs::path libdir() const { return prefix_ / INSTALL_LIBDIR; }

  fs::path prefix_;
  std::optional<testsupport::DriverHostProcess> driver_;
};

TEST_F(InstalledPrefixTest, PkgConfigNamesThePrefix) {
  const ShellResult flags = shell(runtimeDir(),
                                  kCleanEnvironment + "export PKG_CONFIG_PATH=" +
                                      quoted((libdir() / "pkgconfig").string()) +
                                      "\npkg-config --cflags tq500\npkg-config --libs tq500\n",
                                  runtimeDir() / "pkg-config.log");
  ASSERT_EQ(flags.status, 0) << flags.output;
  std::istringstream lines(flags.output);
  std::string cflags, libs;
  std::getline(lines, cflags);
  std::getline(lines, libs);
  EXPECT_EQ(Trimmed(cflags), "-I" + (prefix_ / INSTALL_INCLUDEDIR / "tq500").string());
  EXPECT_EQ(Trimmed(libs), "-L" + libdir().string() + " -ltq500");
}

// `text` with its first `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  if (const size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The README's example, built each way in a folder of its own, sends its frame through the
// prefix's library to the prefix's driver host; built the same way against the card library's
// build that writes trace lines (tq500x64 named where the README names tq500), it also writes
// them. A program on the plain boards' library, built alike, finds the simulated board.
TEST_F(InstalledPrefixTest, ReadmeExampleBuildsWithPkgConfigAndCMakeAndRuns) {
  const std::string example = ReadmeBlock("## Use the card library from your own program", "int main(void)");
  const std::string pkgConfigLine = ReadmeBlock("## Install", "$(pkg-config ");
  const std::string cmakeLists = ReadmeBlock("## Install", "find_package(tq500");
  ASSERT_FALSE(example.empty()) << "no example program in the README";
  ASSERT_FALSE(pkgConfigLine.empty()) << "no pkg-config line in the README's Install section";
  ASSERT_FALSE(cmakeLists.empty()) << "no CMakeLists.txt in the README's Install section";
  StartDriver();

  const std::string boards =
      "#include <stdio.h>\n#include \"varnkbx.h\"\n"
      "int main(void) { printf(\"boards %d\\n\", (int)CAN_TotalBoard()); return 0; }\n";
  const struct {
    const char* library;
    std::string source;
    const char* printed;
    bool traces;
  } libraries[] = {
      {"tq500", example, "result 0", false},
      {"tq500x64", example, "result 0", true},
      {"varnkbx", boards, "boards 1", false},
  };
  for (const auto& library : libraries) {
    const std::string pkgConfig = "export PKG_CONFIG_PATH=" + quoted((libdir() / "pkgconfig").string()) + "\n" +
                                  Replaced(pkgConfigLine, "--libs tq500)", "--libs " + std::string(library.library) + ")") +
                                  "LD_LIBRARY_PATH=" + quoted(libdir().string()) + " ./example\n";
    // The program finds the library by the run path CMake gives it.
    const std::string cmake = "export CMAKE_PREFIX_PATH=" + quoted(prefix_.string()) +
                              "\ncmake -S . -B build -G Ninja\ncmake --build build\n./build/example\n";
    for (const auto& [way, script] : {std::pair{"pkg-config", pkgConfig}, std::pair{"cmake", cmake}}) {
      SCOPED_TRACE(std::string(library.library) + " with " + way);
      const fs::path dir = runtimeDir() / (std::string(library.library) + "-" + way);
      fs::create_directory(dir);
      std::ofstream(dir / "example.c") << library.source;
      std::ofstream(dir / "CMakeLists.txt")
          << Replaced(cmakeLists, "tq500::tq500)", "tq500::" + std::string(library.library) + ")");
      const ShellResult run = shell(dir,
                                    kCleanEnvironment + "unset TQ500_VARNKBX_BOARDS\nexport TQ500_DEBUG_OUTPUT=" +
                                        quoted((dir / "trace.log").string()) + "\n" + script,
                                    dir / "build.log");
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_NE(run.output.find(library.printed), std::string::npos) << run.output;
      EXPECT_EQ(!readFile(dir / "trace.log").empty(), library.traces);
    }
  }
}

// The objects the dynamic loader reports initialising, as found files.
std::set<fs::path> InitialisedObjects(const std::string& loaderLog) {
  std::set<fs::path> objects;
  std::istringstream lines(loaderLog);
  const std::string marker = "calling init: ";
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(marker);
    std::error_code ec;
    if (at == std::string::npos) continue;
    const fs::path found = fs::canonical(Trimmed(line.substr(at + marker.size())), ec);
    if (!ec) objects.insert(found);
  }
  return objects;
}

// Korvane lists the boards at its start: it loads both libraries by name, from the prefix.
TEST_F(InstalledPrefixTest, KorvaneLoadsThePrefixLibraries) {
  StartDriver();
  const fs::path log = runtimeDir() / "korvane.log";
  testsupport::SpawnedProcess korvane(
      {"/usr/bin/env", "-u", "TQ500_LIBRARY_PATH", "-u", "LD_LIBRARY_PATH", "QT_QPA_PLATFORM=offscreen",
       "LD_DEBUG=libs", (prefix_ / INSTALL_BINDIR / "Korvane").string()},
      {.file = log.string()});
  ASSERT_TRUE(korvane.started());
  const std::set<fs::path> wanted = {fs::canonical(libdir() / "libtq500.so"),
                                     fs::canonical(libdir() / "libvarnkbx.so")};
  const auto loaded = [&] {
    const std::set<fs::path> objects = InitialisedObjects(korvane.output());
    for (const fs::path& library : wanted)
      if (!objects.contains(library)) return false;
    return true;
  };
  EXPECT_TRUE(testsupport::eventually(loaded, 30s, 50ms))
      << LinesWith(korvane.output(), "libtq500") << LinesWith(korvane.output(), "libvarnkbx");
  EXPECT_FALSE(korvane.exited()) << LinesWith(korvane.output(), "Korvane");
  korvane.stop(SIGTERM);
}

}  // namespace
}  // namespace packagingtest
