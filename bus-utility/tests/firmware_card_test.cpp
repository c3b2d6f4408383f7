// The firmware update end to end: the real card library, tq500drv and its simulated cards (0 and
// 1 TQ500, 2 WZL500, 3 HRB500) in a private runtime directory, and a simulated plain board. A
// download lands in the card's loader, which checks it against its description and keeps it; the
// card runs the new firmware afterwards; an image damaged on its way is refused; the main board
// is opened again after the dialog.
#include <gtest/gtest.h>
#include <signal.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/board_opening.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/update_dlg.h"
#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/runtime_dir.h"
#include "simulation/card_control.h"
#include "support/driver_host_suite.h"
#include "support/scripted_prompter.h"

namespace korvane::test {
namespace {

// Before the first library is loaded: this binary sees only the real libraries.
const bool kRealLibraries = (::setenv("TQ500_LIBRARY_PATH", KORVANE_REAL_LIB_DIR, 1),
                             ::setenv("TQ500_VARNKBX_BOARDS", "C200 fwbus fwbus", 1), true);

class FirmwareCardTest : public DriverHostSuite {
 protected:
  void SetUp() override {
    ExpectCardsPublished();
    if (HasFatalFailure()) return;
    resetToProgramStart(state());
    state().tq500Count = 2;
    state().wzl500Count = 1;
    state().hrb500Count = 1;
    main_ = std::make_unique<CKorvaneDlg>();
  }
  void TearDown() override { main_.reset(); }

  std::string makeFile(const std::string& name, size_t size, unsigned seed) {
    const std::string path = files_.path().toStdString() + "/" + name;
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Runs Update Firmware: chooses `entry`, downloads `path` when given, and reads the panes.
  QStringList update(int entry, const std::string& path = {}) {
    QStringList panes;
    prompter_.modalScripts.push_back([&, entry, path](QDialog* d) {
      auto* dialog = static_cast<CUpdate*>(d);
      if (entry != 0) {
        dialog->cardCombo->setCurrentIndex(entry);
        Q_EMIT dialog->cardCombo->activated(entry);
      }
      if (beforeDownload_) beforeDownload_();
      if (!path.empty()) {
        prompter_.openNames.push_back(QString::fromStdString(path));
        dialog->updateButton->click();
      }
      for (QLabel* pane : dialog->statusPanes) panes << pane->text();
      if (!dialog->ended()) dialog->reject();
      return d->result();
    });
    main_->OnUpdateFirmware();
    return panes;
  }

  // The main board, opened as the configuration dialog opens it: port 1 enabled at 125K.
  void openMainBoard(const char* model, uint8_t boardNo) {
    ProgramState& s = state();
    s.boardTable[0] = {model, boardNo, static_cast<uint8_t>(isCardModel(model) ? 1 : 2)};
    s.selectedBoard = 0;
    s.portEnabled[0] = 1;
    ASSERT_TRUE(RunBoardOpening(main_.get(), true)) << prompter_.transcript().toStdString();
    s.rxRunning[0] = 1;
    main_->StartWorkerThreads();
  }

  // The card's mode once a restart (closing resets the firmware) has settled.
  static std::string settledMode(sim::CardControl& card) {
    std::string mode = card.mode();
    for (int i = 0; i < 500 && mode == "restarting"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      mode = card.mode();
    }
    return mode;
  }

  ScriptedPrompter prompter_;
  std::unique_ptr<CKorvaneDlg> main_;
  QTemporaryDir files_;
  std::function<void()> beforeDownload_;
};


TEST_F(FirmwareCardTest, DownloadedFirmwareIsDescribedStoredAndRuns) {
  const QStringList before = update(2);
  EXPECT_EQ(before, (QStringList{"Firmware: WZL500FW.EXE", "Modified: 2016/3/1--12:0:0",
                                 "Size: 98304 bytes"}));
  const std::string path = makeFile("wzl500-v2.exe", 20000, 1);
  const QStringList after = update(2, path);
  EXPECT_EQ(prompter_.transcript(), "Information|Download OK!\n");
  ASSERT_EQ(after.size(), 3);
  EXPECT_EQ(after[0], "Firmware: wzl500-~.exe");
  EXPECT_TRUE(after[1].startsWith("Modified: 20")) << after[1].toStdString();
  EXPECT_EQ(after[2], "Size: 20000 bytes");

  sim::CardControl card("card2");
  EXPECT_EQ(settledMode(card), "firmware");  // started by leaving the dialog
  EXPECT_EQ(update(2), after);        // what the card keeps
  EXPECT_EQ(settledMode(card), "firmware");
}

// Every data block loses one bit on its way: the card's CRC check refuses the image at its last
// block, the stored firmware is gone, and the card stays in its loader until a good download.
TEST_F(FirmwareCardTest, DamagedImageIsRefusedByTheCardsLoader) {
  static uint16_t (*realData)(uint8_t, uint16_t, const uint8_t*, uint16_t) = nullptr;
  beforeDownload_ = [] {
    realData = bindings().Load_DownloadData;
    bindings().Load_DownloadData = [](uint8_t board, uint16_t blockNo, const uint8_t* data,
                                      uint16_t length) -> uint16_t {
      std::vector<uint8_t> damaged(data, data + length);
      damaged[0] ^= 0x01;
      return realData(board, blockNo, damaged.data(), length);
    };
  };
  const QStringList panes = update(3, makeFile("hrb.exe", 9000, 2));
  beforeDownload_ = nullptr;
  EXPECT_EQ(prompter_.transcript(), "Warnning|Can't download firmware!\n");
  EXPECT_EQ(panes, (QStringList{"Firmware: HRB500FW.EXE", "Modified: 2016/3/1--12:0:0",
                                "Size: 98304 bytes"}));  // kept from before the download
  sim::CardControl card("card3");
  EXPECT_EQ(settledMode(card), "loader");

  prompter_.messages.clear();
  const QStringList repaired = update(3, makeFile("hrb.exe", 9000, 2));
  EXPECT_EQ(prompter_.transcript(), "Information|Download OK!\n");
  EXPECT_EQ(repaired.value(0), "Firmware: hrb.exe");
  EXPECT_EQ(settledMode(card), "firmware");
}

TEST_F(FirmwareCardTest, PlainMainBoardIsOpenedAgain) {
  openMainBoard("VARN-KBX200", 0);
  update(1);
  EXPECT_TRUE(prompter_.messages.empty()) << prompter_.transcript().toStdString();
  EXPECT_EQ(state().boardOpen, 1);
  ASSERT_NE(bindings().kbxModule, nullptr);
  EXPECT_EQ(bindings().BoardIsActive(0), 1);  // the outside library's slot again
  EXPECT_EQ(main_->tabControl->count(), 2);
  EXPECT_EQ(state().rxRunning[0], 1);
}

// The main card is the one updated: it is activated again once its new firmware runs, and its
// clock is set.
TEST_F(FirmwareCardTest, UpdatedMainCardIsOpenedAgainWithItsDateAndTime) {
  openMainBoard("VARN-TQ500", 1);
  sim::CardControl card("card1");
  beforeDownload_ = [&] { card.clear(); };
  update(1, makeFile("tq500-v3.exe", 12000, 3));
  beforeDownload_ = nullptr;
  EXPECT_EQ(prompter_.transcript(), "Information|Download OK!\n");
  EXPECT_EQ(settledMode(card), "firmware");
  const std::vector<uint8_t> commands = card.commandLog();
  EXPECT_NE(std::find(commands.begin(), commands.end(), 0xEF), commands.end());  // date and time
  EXPECT_EQ(state().boardOpen, 1);
  EXPECT_EQ(state().ticksPerSecond, 10000.0);
  EXPECT_EQ(bindings().BoardIsActive(1), 1);
}

}  // namespace
}  // namespace korvane::test
