// The runtime alone (the components Libraries and Programs, without Development) installed into a
// prefix of the test's own: the installed Korvane, against the installed tq500drv, lists the boards
// and opens a card through its own windows, offscreen, with a private runtime directory for Qt.
// The system is left alone.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/tests/install_tree.h"
#include "packaging/tests/shell.h"
#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/runtime_dir.h"

namespace packagingtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RuntimeInstallTest : public testsupport::RuntimeDirTest {
 protected:
  void SetUp() override {
    RuntimeDirTest::SetUp();
    prefix_ = runtimeDir() / "prefix";
    for (const char* component : {"Libraries", "Programs"}) {
      const ShellResult install = installBuildTree(runtimeDir(), prefix_, component);
      ASSERT_EQ(install.status, 0) << install.output;
    }
  }
  void TearDown() override {
    if (driver_) driver_->stop(SIGTERM);
    driver_.reset();
    RuntimeDirTest::TearDown();
  }

  fs::path prefix_;
  std::optional<testsupport::DriverHostProcess> driver_;
};

// Nothing of the development files: no header, no unversioned link, no pkg-config or CMake file.
TEST_F(RuntimeInstallTest, HoldsNoDevelopmentFile) {
  for (const std::string& file : filesBelow(prefix_)) {
    EXPECT_FALSE(file.starts_with(INSTALL_INCLUDEDIR "/")) << file;
    EXPECT_FALSE(file.ends_with(".so")) << file;
    EXPECT_FALSE(file.find("/pkgconfig/") != std::string::npos || file.find("/cmake/") != std::string::npos) << file;
  }
  for (const char* library : {"libtq500", "libtq500x64", "libvarnkbx"})
    EXPECT_TRUE(fs::exists(prefix_ / INSTALL_LIBDIR / (library + std::string(".so." TQ500_SOVERSION)))) << library;
}

TEST_F(RuntimeInstallTest, KorvaneListsTheBoardsAndOpensACard) {
  driver_.emplace((prefix_ / INSTALL_BINDIR / "tq500drv").string(), std::vector<std::string>{});
  ASSERT_TRUE(driver_->started());
  ASSERT_TRUE(driver_->waitForDevices(4, 10s)) << "the installed tq500drv published no cards";

  const fs::path qtRuntime = runtimeDir() / "qt-runtime", report = runtimeDir() / "operator.txt";
  fs::create_directory(qtRuntime);
  fs::permissions(qtRuntime, fs::perms::owner_all, fs::perm_options::replace);
  testsupport::SpawnedProcess korvane(
      {"/usr/bin/env", "-u", "TQ500_LIBRARY_PATH", "-u", "LD_LIBRARY_PATH", "-u", "DISPLAY",
       "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + qtRuntime.string(),
       "TQ500_VARNKBX_BOARDS=C200 can0 can0", "LD_PRELOAD=" KORVANE_OPERATOR,
       "KORVANE_OPERATOR_BOARD=Board No. 0 : VARN-TQ500", "KORVANE_OPERATOR_REPORT=" + report.string(),
       (prefix_ / INSTALL_BINDIR / "Korvane").string()},
      {.file = (runtimeDir() / "korvane.log").string()});
  ASSERT_TRUE(korvane.started());
  // Until the main dialog shows a title after the configuration, or the operator found nothing to
  // pick.
  const auto seen = [&] {
    const std::string text = readFile(report);
    return text.find("title ") != std::string::npos || text.find("not listed") != std::string::npos ||
           text.find("no ") != std::string::npos;
  };
  EXPECT_TRUE(testsupport::eventually(seen, 60s, 50ms)) << readFile(report) << korvane.output();
  // Both libraries listed their boards: the plain board, then the two TQ500 cards.
  EXPECT_EQ(readFile(report),
            "listed Board No. 0 : VARN-KBX200\n"
            "listed Board No. 0 : VARN-TQ500\n"
            "listed Board No. 1 : VARN-TQ500U\n"
            "message Information|Configure OK !\n"
            "title Korvane -- VARN-TQ500\n")
      << korvane.output();

  // The card is Korvane's now: another process, through the installed library, is refused it.
  const std::string library = (prefix_ / INSTALL_LIBDIR / "libtq500.so." TQ500_SOVERSION).string();
  testsupport::Child other([library] {
    void* module = ::dlopen(library.c_str(), RTLD_NOW);
    if (!module) return 90;
    using OnBoard = uint16_t (*)(uint8_t);
    auto activate = reinterpret_cast<OnBoard>(::dlsym(module, "TQ500_ActiveBoard"));
    return activate ? static_cast<int>(activate(0)) : 91;
  });
  EXPECT_EQ(other.wait(), 2) << "result of TQ500_ActiveBoard(0) in another process";
  EXPECT_FALSE(korvane.exited());
  korvane.stop(SIGTERM);
}

}  // namespace
}  // namespace packagingtest
