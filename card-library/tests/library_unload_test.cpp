// The card library loaded and unloaded at run time, as the debug monitor does around each board it
// holds: once its boards are closed, unloading it really removes it, and loading it again starts
// afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "card-library/tests/card_script.h"
#include "card-library/tests/child_process.h"
#include "card-library/tests/fake_device_server.h"
#include "card-library/tests/test_support.h"
#include "platform/module.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace tq500test {
namespace {

using namespace tq500;
namespace fs = std::filesystem;

class LibraryUnloadTest : public RuntimeDirTest {};

bool Mapped(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.ends_with("/" + file)) return true;
  return false;
}

// The exports a caller binds by name.
struct Binding {
  platform::ModuleHandle module = nullptr;
  uint16_t (*totalBoard)() = nullptr;
  uint16_t (*activeBoard)(uint8_t) = nullptr;
  uint16_t (*closeBoard)(uint8_t) = nullptr;

  explicit Binding(const char* name) : module(platform::loadLibrary(name)) {
    if (!module) return;
    using Count = uint16_t (*)();
    using OnBoard = uint16_t (*)(uint8_t);
    totalBoard = reinterpret_cast<Count>(platform::getProcAddress(module, "TQ500_TotalBoard"));
    activeBoard = reinterpret_cast<OnBoard>(platform::getProcAddress(module, "TQ500_ActiveBoard"));
    closeBoard = reinterpret_cast<OnBoard>(platform::getProcAddress(module, "TQ500_CloseBoard"));
  }
  bool complete() const { return module && totalBoard && activeBoard && closeBoard; }
};

TEST_F(LibraryUnloadTest, ClosedBoardsLetTheLibraryGo) {
  const struct {
    const char* name;
    const char* file;
  } builds[] = {{"TQ500.Dll", "libtq500.so"}, {"TQ500x64.Dll", "libtq500x64.so"}};
  for (const auto& build : builds) {
    SCOPED_TRACE(build.name);
    const char* name = build.name;
    // A versioned library is mapped under the name of the file behind its links.
    const std::string file = fs::canonical(fs::path(TQ500_BIN_DIR) / build.file).filename().string();
    ChildProcess child([name, file](ChildProcess&) {
      {
        Binding first(name);
        ASSERT_TRUE(first.complete());
        EXPECT_EQ(first.activeBoard(2), 0);
        EXPECT_EQ(first.closeBoard(2), 0);
        EXPECT_TRUE(platform::freeLibrary(first.module));
      }
      EXPECT_FALSE(Mapped(file));

      // Unloaded while a board is active, the library stays for the board's event thread; the
      // next load finds it as it was, and once that board is closed it goes with the last unload.
      Binding second(name);
      ASSERT_TRUE(second.complete());
      EXPECT_EQ(second.totalBoard(), 1);  // found afresh
      EXPECT_EQ(second.activeBoard(2), 0);
      EXPECT_TRUE(platform::freeLibrary(second.module));
      EXPECT_TRUE(Mapped(file));
      Binding third(name);
      ASSERT_TRUE(third.complete());
      EXPECT_EQ(third.closeBoard(2), 0);  // still active in the same record
      EXPECT_TRUE(platform::freeLibrary(third.module));
      EXPECT_FALSE(Mapped(file));
    });
    FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 2));
    AnswerActivation(card);
    child.start();
    EXPECT_EQ(child.wait(), 0);
    // Discovery ran once per load that found the library unloaded.
    EXPECT_EQ(card.count(IOCTL_TQ500_GET_BOARD_INFO), 2u);
    EXPECT_EQ(card.count(IOCTL_TQ500_CLOSE_BOARD), 2u);
    EXPECT_TRUE(card.waitForNoHandles());
  }
}

}  // namespace
}  // namespace tq500test
