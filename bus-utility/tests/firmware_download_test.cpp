// Downloads through the firmware update dialog against the recording fake card library: the
// exact call order, every refusal and failure with its message, names, sizes, and a change of card
// or a leaving asked for while a download runs.
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "bus-utility/core/firmware_download.h"
#include "bus-utility/core/library_bindings.h"
#include "firmware_fixture.h"
#include "platform/tests/support/fifo_guard.h"

namespace korvane::test {
namespace {

using Lines = std::vector<std::string>;

// Prefixes that keep the loader steps, the card's release and the card switch out of a fake's log.
// TQ500_Load_ also matches CalculatedCRC, so a filtered list begins with the CRC step.
const std::initializer_list<const char*> kLoader = {"TQ500_Load_", "TQ500_CloseBoard",
                                                    "TQ500_ActiveBoard"};

class FirmwareDownloadTest : public FirmwareFakeTest {
 protected:
  // Presses Update with `path` chosen; records the progress bar's range and positions.
  void download(CUpdate* dialog, const std::string& path) {
    // Clearing first leaves in the log only what this press causes and what follows it before the
    // log is read.
    tq().clear();
    // The scripted prompter answers the dialog's file question with this path. With no name
    // queued, the question goes unanswered, which CancelledFileQuestionChangesNothing relies on.
    prompter_.openNames.push_back(QString::fromStdString(path));
    // Each value the bar takes is kept. Setting the bar to the value it already holds emits
    // nothing, so position 0 of the first block never shows up here.
    QObject::connect(dialog->progressBar, &QProgressBar::valueChanged,
                     [this](int v) { positions_.push_back(v); });
    // The click returns only when the download is over, so the readings below are the dialog's
    // state at its end.
    dialog->updateButton->click();
    maximum_ = dialog->progressBar->maximum();
    updateEnabled_ = dialog->updateButton->isEnabled();
    progressAtEnd_ = dialog->progressBar->value();
    ended_ = dialog->ended();
  }
  void downloadFile(const std::string& path) {
    runUpdate([&](CUpdate* d) { download(d, path); });
  }

  std::vector<int> positions_;
  // -1 and false are what stays if the readings are never reached.
  int maximum_ = -1;
  int progressAtEnd_ = -1;
  bool updateEnabled_ = false;
  bool ended_ = false;
};

TEST_F(FirmwareDownloadTest, ThreeBlocksInOrderThenDescriptionAndFirmwareStart) {
  // 16373 = 2 × 8186 + 1, so the file goes in three blocks of 8186, 8186 and 1 bytes, and the
  // bar's range is 0..2.
  downloadFile(makeFile("fw.exe", 16373));
  Lines log = calls(tq().log());
  ASSERT_EQ(log.size(), 10u);
  // The date 36-3-1 is the fixture's 2016 counted from 1980, with March as 3. The characters 62 to
  // 65 are the CRC's four hex digits, left out here.
  EXPECT_EQ(log[3].substr(0, 62), "TQ500_Load_DownloadInfo(0,{name=fw.exe,date=36-3-1 12:0:0,crc=");
  EXPECT_EQ(log[3].substr(66), ",size=16373})");
  // The description is replaced by a marker so the whole sequence can be compared in one
  // expectation.
  log[3] = "info";
  EXPECT_EQ(log, (Lines{"TQ500_Load_CalculatedCRC(16373)", "TQ500_Load_IntoDownloadMode(0)",
                        "TQ500_Load_DeleteFirmware(0)", "info", "TQ500_Load_DownloadData(0,1,8186)",
                        "TQ500_Load_DownloadData(0,2,8186)", "TQ500_Load_DownloadData(0,3,1)",
                        "TQ500_Load_GetFirmwareInfo(0)", "TQ500_Load_RunProgram(0)",
                        "TQ500_CloseBoard(0)"}));
  // Success is announced once, with the information icon.
  EXPECT_EQ(prompter_.transcript(), "Information|Download OK!\n");
  EXPECT_EQ(prompter_.messages[0].icon, MsgIcon::Information);
  // The dialog ends by itself after success, which is why CloseBoard(0) closes the log above.
  EXPECT_TRUE(ended_);
  EXPECT_EQ(maximum_, 2);
  // With three blocks the bar moves through 0, 1 and 2, and is then reset to 0 at the end.
  EXPECT_EQ(positions_, (std::vector<int>{1, 2, 0}));  // 0 first is no change
  EXPECT_EQ(progressAtEnd_, 0);
  EXPECT_TRUE(updateEnabled_);
}

TEST_F(FirmwareDownloadTest, DescriptionReadBackIsShownWithTheSizeSent) {
  QString panes[3];
  Lines info;
  runUpdate([&](CUpdate* d) {
    // This replaces the fixture's read-back description for this run; the year 45 is shown as 2025
    // below.
    setenv("FAKE_FIRMWARE_INFO", "NEWFW.EXE,45,12,31,23,59,58,400", 1);
    // makeFile repeats the digits 1 to 9, so nine bytes hold each digit once.
    download(d, makeFile("NEWFW.EXE", 9));  // "123456789"
    info = calls(tq().log(), {"TQ500_Load_DownloadInfo"});
    for (int i = 0; i < 3; ++i) panes[i] = d->statusPanes[i]->text();
  });
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find(",crc=31C3,size=9}"), std::string::npos) << info[0];
  // The name and the date shown come from what the card reports after the download.
  EXPECT_EQ(panes[0], "Firmware: NEWFW.EXE");
  EXPECT_EQ(panes[1], "Modified: 2025/12/31--23:59:58");
  // The size pane shows the 9 bytes that were sent, not the 400 in the card's read-back.
  EXPECT_EQ(panes[2], "Size: 9 bytes");
}

TEST_F(FirmwareDownloadTest, EveryLoaderFailureHasItsMessageAndRestartsTheFirmware) {
  struct Case {
    const char* variable;
    const char* value;
    const char* transcript;
    MsgIcon icon;
    Lines loaderTail;  // the card library's calls after the failing one
  };
  // Each case makes one loader step fail. Its tail is the last calls made before Esc, and every
  // tail ends with the firmware being started again.
  const Case cases[] = {
      {"FAKE_RESULT_TQ500_Load_IntoDownloadMode", "7", "Korvane|Download Firmware Error\n",
       MsgIcon::None, {"TQ500_Load_IntoDownloadMode(0)", "TQ500_Load_RunProgram(0)"}},
      {"FAKE_RESULT_TQ500_Load_DeleteFirmware", "35", "Warnning|Delete old firmware error!\n",
       MsgIcon::Warning, {"TQ500_Load_DeleteFirmware(0)", "TQ500_Load_RunProgram(0)"}},
      {"FAKE_RESULT_TQ500_Load_DownloadInfo", "33",
       "Warnning|Can't download firmware Information!\n", MsgIcon::Warning,
       {"TQ500_Load_RunProgram(0)"}},
      {"FAKE_FAIL_DATA_BLOCK", "2", "Warnning|Can't download firmware!\n", MsgIcon::Warning,
       {"TQ500_Load_DownloadData(0,2,8186)", "TQ500_Load_RunProgram(0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    // The fixture lives across all cases of this test, so messages and positions from the previous
    // case are dropped first.
    prompter_.messages.clear();
    positions_.clear();
    Lines afterLeaving;
    // The failure is scoped to this iteration, so the next case starts without it.
    testsupport::ScopedEnv failing(c.variable, c.value);
    runUpdate([&](CUpdate* d) {
      download(d, makeFile("fw.exe", 16373));
      // This is read inside the dialog, before Esc leaves it, so the tail ends with RunProgram and
      // not with the card's release.
      afterLeaving = calls(tq().log(), kLoader);
    });
    ASSERT_GE(afterLeaving.size(), c.loaderTail.size());
    // Only the last loaderTail.size() lines are compared; the steps before the failure are covered
    // by the first test.
    EXPECT_EQ(Lines(afterLeaving.end() - c.loaderTail.size(), afterLeaving.end()), c.loaderTail);
    EXPECT_EQ(prompter_.transcript().toStdString(), c.transcript);
    EXPECT_EQ(prompter_.messages[0].icon, c.icon);
    EXPECT_FALSE(ended_);  // the dialog stays open and keeps the card
    EXPECT_TRUE(updateEnabled_);
    EXPECT_EQ(progressAtEnd_, 0);
    // This is checked after runUpdate has left the dialog with Esc, so the card was held until
    // then.
    EXPECT_EQ(state().boardOpen, 0);  // given back when left
  }
}

TEST_F(FirmwareDownloadTest, FailedFirmwareStartIsRequestedOnceMore) {
  // Erasing fails first, so the download stops right after DeleteFirmware.
  testsupport::ScopedEnv failing("FAKE_RESULT_TQ500_Load_DeleteFirmware", "35");
  // Every RunProgram then fails with 34. The expected log shows exactly one retry, not a loop.
  testsupport::ScopedEnv noStart("FAKE_RESULT_TQ500_Load_RunProgram", "34");
  Lines loader;
  runUpdate([&](CUpdate* d) {
    download(d, makeFile("fw.exe", 10));
    loader = calls(tq().log());
  });
  EXPECT_EQ(loader, (Lines{"TQ500_Load_CalculatedCRC(10)", "TQ500_Load_IntoDownloadMode(0)",
                           "TQ500_Load_DeleteFirmware(0)", "TQ500_Load_RunProgram(0)",
                           "TQ500_Load_RunProgram(0)"}));
}

TEST_F(FirmwareDownloadTest, RefusedFilesTouchNoLoaderStep) {
  struct Case {
    std::string path;
    QString transcript;
  };
  // A path inside the private directory that was never created.
  const std::string missing = files_.path().toStdString() + "/missing.exe";
  const Case cases[] = {
      {missing, QString::fromStdString("Korvane|Open File " + missing + " Error\n")},
      {files_.path().toStdString(),
       QString::fromStdString("Korvane|Open File " + files_.path().toStdString() + " Error\n")},
      {makeFile("big1.exe", 384001), "Korvane|File Size is too large\n"},
      {makeFile("big2.exe", 393152), "Korvane|File Size is too large\n"},
      {makeFile("big3.exe", 393153), "Korvane|File Size is too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    prompter_.messages.clear();
    // The value "unset" makes the check fail if the dialog's script never ran.
    std::string log = "unset";
    runUpdate([&](CUpdate* d) {
      download(d, c.path);
      log = tq().log();
    });
    // An empty log means not even CalculatedCRC ran, so the stored firmware was never touched.
    EXPECT_EQ(log, "");
    EXPECT_EQ(prompter_.transcript(), c.transcript);
    // Refusals carry no icon, unlike the loader warnings.
    EXPECT_EQ(prompter_.messages.at(0).icon, MsgIcon::None);
    EXPECT_TRUE(updateEnabled_);
    EXPECT_FALSE(ended_);
  }
}

// A FIFO is no firmware file: refused at once, before the stored firmware is erased.
TEST_F(FirmwareDownloadTest, AFifoIsRefusedWithoutWaiting) {
  const std::string fifo = files_.path().toStdString() + "/fifo.exe";
  std::string log = "unset";
  bool returned = false;
  runUpdate([&](CUpdate* d) {
    testsupport::FifoGuard guard(fifo);
    ASSERT_TRUE(guard.made());
    download(d, fifo);
    // The guard reports whether the step finished without the guard having to intervene.
    returned = guard.stepReturnedByItself();
    log = tq().log();
  });
  EXPECT_TRUE(returned);
  EXPECT_EQ(log, "");
  EXPECT_EQ(prompter_.transcript(), QString::fromStdString("Korvane|Open File " + fifo + " Error\n"));
  EXPECT_FALSE(ended_);
}

TEST_F(FirmwareDownloadTest, CancelledFileQuestionChangesNothing) {
  std::string log = "unset";
  // No path is queued for the prompter, so the file question is cancelled.
  runUpdate([&](CUpdate* d) {
    tq().clear();
    d->updateButton->click();
    log = tq().log();
    EXPECT_TRUE(d->updateButton->isEnabled());
  });
  EXPECT_EQ(log, "");
  EXPECT_TRUE(prompter_.messages.empty());
  // The file question was asked exactly once.
  EXPECT_EQ(prompter_.fileCaptions.size(), 1u);
}

TEST_F(FirmwareDownloadTest, BlocksOfEachSize) {
  struct Case {
    size_t size;
    Lines blocks;
    int maximum;
  };
  Lines full47;
  // 46 × 8186 = 376556, and 384000 − 376556 = 7444 bytes are left for block 47.
  for (int k = 1; k <= 46; ++k) full47.push_back("TQ500_Load_DownloadData(0," + std::to_string(k) + ",8186)");
  full47.push_back("TQ500_Load_DownloadData(0,47,7444)");
  // A 0-byte file sends no block; its range is 65535, the 16-bit value of zero blocks less one.
  // 16372 is exactly two full blocks, giving range 1.
  const Case cases[] = {
      {0, {}, 65535},
      {16372, {"TQ500_Load_DownloadData(0,1,8186)", "TQ500_Load_DownloadData(0,2,8186)"}, 1},
      {16373,
       {"TQ500_Load_DownloadData(0,1,8186)", "TQ500_Load_DownloadData(0,2,8186)",
        "TQ500_Load_DownloadData(0,3,1)"},
       2},
      {384000, full47, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    prompter_.messages.clear();
    Lines blocks, info;
    runUpdate([&](CUpdate* d) {
      download(d, makeFile("size" + std::to_string(c.size) + ".exe", c.size));
      blocks = calls(tq().log(), {"TQ500_Load_DownloadData"});
      info = calls(tq().log(), {"TQ500_Load_DownloadInfo"});
    });
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(maximum_, c.maximum);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_NE(info[0].find(",size=" + std::to_string(c.size) + "}"), std::string::npos) << info[0];
    if (c.size == 0) {
      // An empty file is described with the CRC 0000.
      EXPECT_NE(info[0].find("crc=0000"), std::string::npos) << info[0];
    }
    EXPECT_EQ(prompter_.transcript(), "Information|Download OK!\n");
  }
}

TEST_F(FirmwareDownloadTest, NamesLongerThanTwelveBytesAreShortened) {
  const std::pair<const char*, const char*> cases[] = {
      {"abcdefgh.exe", "abcdefgh.exe"}, {"abcdefghi.exe", "abcdefg~.exe"},
      {"firmware1.bin", "firmwar~.exe"}};
  for (const auto& [file, described] : cases) {
    SCOPED_TRACE(file);
    Lines info;
    runUpdate([&](CUpdate* d) {
      download(d, makeFile(file, 5));
      info = calls(tq().log(), {"TQ500_Load_DownloadInfo"});
    });
    ASSERT_EQ(info.size(), 1u);
    EXPECT_NE(info[0].find(std::string("{name=") + described + ",date="), std::string::npos)
        << info[0];
  }
}

// A change of card and the close box during the first block's pause are held back: every block
// goes to the card the download began on, and only then is the change, or the leaving, taken up.
TEST_F(FirmwareDownloadTest, CardChangeAndLeavingWaitForTheDownload) {
  struct Case {
    bool fail;
    bool leave;
    Lines afterLastBlock;
  };
  // Card 1 is picked during the first block's pause. On success with Esc the card is closed after
  // the firmware starts. On failure of block 3 without Esc, card 0 is released and card 1 is
  // activated, initialised and read. On failure with Esc the card is only closed.
  const Case cases[] = {
      {false, true, {"TQ500_Load_GetFirmwareInfo(0)", "TQ500_Load_RunProgram(0)", "TQ500_CloseBoard(0)"}},
      {true, false,
       {"TQ500_Load_RunProgram(0)", "TQ500_Load_RunProgram(0)", "TQ500_CloseBoard(0)",
        "TQ500_ActiveBoard(1)", "TQ500_Load_Init(1)", "TQ500_Load_GetFirmwareInfo(1)"}},
      {true, true, {"TQ500_Load_RunProgram(0)", "TQ500_Load_RunProgram(0)", "TQ500_CloseBoard(0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fail " << c.fail << " leave " << c.leave);
    // Block 3 is the last block of a 16373-byte file, so every block is still sent before the
    // failure.
    testsupport::ScopedEnv failing("FAKE_FAIL_DATA_BLOCK", c.fail ? "3" : nullptr);
    Lines loader;
    runUpdate([&](CUpdate* d) {
      // The zero-delay timer fires the first time the download lets events run. It picks card 1
      // and, in the leaving cases, also presses Esc.
      QTimer::singleShot(0, d, [d, c] {
        d->cardCombo->setCurrentIndex(1);
        Q_EMIT d->cardCombo->activated(1);
        if (c.leave) d->reject();  // Esc
      });
      download(d, makeFile("fw.exe", 16373));
      loader = calls(tq().log(), kLoader);
    });
    const Lines blocks = {"TQ500_Load_DownloadData(0,1,8186)", "TQ500_Load_DownloadData(0,2,8186)",
                          "TQ500_Load_DownloadData(0,3,1)"};
    Lines expected = {"TQ500_Load_IntoDownloadMode(0)", "TQ500_Load_DeleteFirmware(0)"};
    // The description line holds the CRC, so it is taken from the log itself rather than spelled
    // out.
    const auto info = std::find_if(loader.begin(), loader.end(), [](const std::string& l) {
      return l.rfind("TQ500_Load_DownloadInfo(0,", 0) == 0;
    });
    ASSERT_NE(info, loader.end());
    expected.push_back(*info);
    expected.insert(expected.end(), blocks.begin(), blocks.end());
    expected.insert(expected.end(), c.afterLastBlock.begin(), c.afterLastBlock.end());
    // Every block goes to card 0 even though card 1 was picked during the first block.
    EXPECT_EQ(Lines(loader.begin() + 1, loader.end()), expected);  // after the CRC
    // The dialog stays open only when the download failed and no Esc was pressed.
    EXPECT_EQ(ended_, c.leave || !c.fail);
  }
}

// A file of one block: the bar's range 0..0 must not turn into a busy bar; after the end, and
// after a failure, the bar is empty.
TEST_F(FirmwareDownloadTest, OneBlockFileShowsNoBusyBarAndEndsEmpty) {
  // The loop runs once with no failing block and once with block 1 failing.
  for (const char* failingBlock : {static_cast<const char*>(nullptr), "1"}) {
    SCOPED_TRACE(failingBlock ? "failed" : "succeeded");
    testsupport::ScopedEnv failing("FAKE_FAIL_DATA_BLOCK", failingBlock);
    int minimum = -1;
    runUpdate([&](CUpdate* d) {
      download(d, makeFile("one.exe", 100));
      // A 100-byte file is one block, so a range of count − 1 would be 0..0, which a QProgressBar
      // draws as busy.
      minimum = d->progressBar->minimum();
      if (failingBlock) snapshot(d, "update_failed_one_block.png");
    });
    // A minimum below the maximum means the bar is not drawn as busy.
    EXPECT_LT(minimum, maximum_);
    EXPECT_EQ(progressAtEnd_, minimum);
    EXPECT_EQ(ended_, failingBlock == nullptr);
  }
}

// The procedure without a window: the pauses and progress steps around each block.
TEST_F(FirmwareDownloadTest, ProcedurePausesTwicePerBlock) {
  // With no dialog, the procedure needs the card library bound directly.
  ASSERT_TRUE(BindTq500Library());
  std::vector<std::string> steps;
  DownloadCallbacks cb;
  cb.pause = [&] { steps.push_back("pause"); };
  cb.setRange = [&](uint16_t m) { steps.push_back("range " + std::to_string(m)); };
  cb.setPosition = [&](uint16_t p) { steps.push_back("position " + std::to_string(p)); };
  FirmwareInfo info{};
  tq().clear();
  // 8187 bytes make a block of 8186 and a block of 1, both sent to card 3.
  EXPECT_EQ(DownloadFirmware(3, info, std::vector<uint8_t>(8187, 0x55), cb), DownloadResult::Ok);
  // After range 1 and position 0, each block adds a pause, its position counted from 0, and
  // another pause.
  EXPECT_EQ(steps, (Lines{"range 1", "position 0", "pause", "position 0", "pause", "pause",
                          "position 1", "pause"}));
  EXPECT_EQ(calls(tq().log(), {"TQ500_Load_DownloadData"}),
            (Lines{"TQ500_Load_DownloadData(3,1,8186)", "TQ500_Load_DownloadData(3,2,1)"}));
}

}  // namespace
}  // namespace korvane::test
