// Save Configuration and Load Configuration in the main dialog, against the recording fake
// libraries: the round trip, the reader's messages and what each leaves behind, the board search,
// the libraries, the closing of the old board and the opening of the new one.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "bus-utility/core/board_listing.h"
#include "bus-utility/core/config_file.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "platform/module.h"
#include "platform/tests/support/fifo_guard.h"
#include "platform/tests/support/runtime_dir.h"
#include "platform/tests/support/scoped_env.h"
#include "support/centred_cells.h"
#include "support/fake_library.h"
#include "support/scripted_prompter.h"

namespace korvane {
namespace {

// Before the first library is loaded: this binary sees only the fakes.
const bool kFakeLibraries = (::setenv("TQ500_LIBRARY_PATH", KORVANE_FAKE_DIR, 1), true);

// A VARN-KBX400 file for board 0 with four ports: 1 and 3 enabled (baud "5:00,00" and bit timing
// "0:1C,05"), 2 and 4 disabled with "N". Port 3 carries one Char rule and the identifiers 100 and
// 200.
const std::string kKbx400File =
    "[Board Name]\r\nVARN-KBX400\r\n[Board No.]\r\n0\r\n"
    "[Port No.]\r\n1\r\n[Baud Rate]\r\n5:00,00\r\n[ACC & ACM]\r\nACC:11,22,33,44\r\nACM:FF,FF,FF,FF\r\n"
    "[Send Data]\r\n0,123,0,2,11,22,00,00,00,00,00,00,0\r\n1,1ABCDEF,1,0,00,00,00,00,00,00,00,00,500\r\n"
    "[Data Format]\r\n123,0,1,0,0,0,0,0,0\r\n[ID Filter]\r\nFilter Type:1\r\n123\r\n"
    "[Port No.]\r\n2\r\n[Baud Rate]\r\nN\r\n[ACC & ACM]\r\nACC:00,00,00,00\r\nACM:FF,FF,FF,FF\r\n"
    "[Send Data]\r\n[Data Format]\r\n[ID Filter]\r\nFilter Type:0\r\n"
    "[Port No.]\r\n3\r\n[Baud Rate]\r\n0:1C,05\r\n[ACC & ACM]\r\nACC:00,00,00,00\r\nACM:FF,FF,FF,FF\r\n"
    "[Send Data]\r\n[Data Format]\r\n7FF,2,0,0,0,0,0,0,0\r\n[ID Filter]\r\nFilter Type:0\r\n100\r\n200\r\n"
    "[Port No.]\r\n4\r\n[Baud Rate]\r\nN\r\n[ACC & ACM]\r\nACC:00,00,00,00\r\nACM:FF,FF,FF,FF\r\n"
    "[Send Data]\r\n[Data Format]\r\n[ID Filter]\r\nFilter Type:0\r\n[END]\r\n";

// A VARN-TQ500 file naming its card by switch number; the fixture lists only card 3, so
// cardFile(4) names no board.
std::string cardFile(int switchNo) {
  return "[Board Name]\r\nVARN-TQ500\r\n[Board No.]\r\n" + std::to_string(switchNo) +
         "\r\n[Port No.]\r\n1\r\n[Baud Rate]\r\n4:00,00\r\n[ACC & ACM]\r\nACC:00,00,00,00\r\n"
         "ACM:FF,FF,FF,FF\r\n[Send Data]\r\n[Data Format]\r\n[ID Filter]\r\nFilter Type:1\r\n[END]\r\n";
}

class ConfigFileCommands : public ::testing::Test {
 protected:
  // The ScopedEnv members are built before SetUp runs, so ListBoards already sees the fake board
  // models. The fake libraries' logs are cleared last, so each test's log holds only its own
  // calls.
  void SetUp() override {
    ASSERT_TRUE(kFakeLibraries);
    resetToProgramStart(state());
    main_ = std::make_unique<CKorvaneDlg>();
    ASSERT_TRUE(ListBoards().completed);  // plain boards 0 (VARN-KBX400), 1 (VARN-KBX200); card 3
    kbx().clear();
    tq().clear();
  }
  void TearDown() override { main_.reset(); }

  // One fake library per name for the whole binary, shared by every test, which is why SetUp
  // clears its log.
  static test::FakeLibrary& kbx() {
    static test::FakeLibrary lib("VARNKBX.Dll");
    return lib;
  }
  static test::FakeLibrary& tq() {
    static test::FakeLibrary lib("TQ500.Dll");
    return lib;
  }

  std::string file(const std::string& name, const std::string& text) {
    const std::string path = (dir_.path() / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Queues the name the prompter will answer the open-file question with, then runs the dialog's
  // command; with nothing queued the question stays unanswered, as CancelChangesNothing uses.
  void load(const std::string& path) {
    prompter_.openNames.push_back(QString::fromStdString(path));
    main_->OnLoadConfiguration();
  }
  void save(const std::string& path) {
    prompter_.saveNames.push_back(QString::fromStdString(path));
    main_->OnSaveConfiguration();
  }
  // A cell without an item reads as an empty string, so rows compare cell by cell whether or not
  // items were made.
  QStringList row(int port, int r) const {
    QStringList texts;
    const QTableWidget* list = main_->sendLists[port];
    for (int c = 0; c < list->columnCount(); ++c)
      texts << (list->item(r, c) ? list->item(r, c)->text() : QString());
    return texts;
  }
  // True only when no port receives and no port has a cyclic count left.
  static bool quiet() {
    for (int p = 0; p < kMaxPorts; ++p)
      if (state().rxRunning[p] || state().cyclicCount[p]) return false;
    return true;
  }

  // The models the fixture's SetUp comment lists: board 0 is a VARN-KBX400, board 1 a VARN-KBX200
  // and the card has switch number 3.
  testsupport::ScopedEnv boards_{"FAKE_KBX_MODELS", "C400,C200"};
  testsupport::ScopedEnv cards_{"FAKE_TQ500_CARDS", "3:C101"};
  testsupport::RuntimeDir dir_;
  test::ScriptedPrompter prompter_;
  std::unique_ptr<CKorvaneDlg> main_;
};

TEST_F(ConfigFileCommands, SaveAndLoadGiveBackTheSameSetUp) {
  const std::string first = file("first.txt", kKbx400File);
  load(first);
  ASSERT_EQ(prompter_.transcript(), "");
  ProgramState& s = state();
  ASSERT_EQ(s.boardOpen, 1);
  EXPECT_EQ(s.selectedBoard, 0);
  EXPECT_EQ(main_->windowTitle(), "Korvane -- VARN-KBX400");
  ASSERT_EQ(main_->tabControl->count(), 4);
  EXPECT_EQ(main_->tabControl->tabText(3), " Port 4 ");
  EXPECT_EQ(row(0, 0), QStringList({"01", "11-bit ID", "123", "N", "2", "11", "22", "", "", "", "", "",
                                    "", "0", ""}));
  EXPECT_EQ(row(0, 1), QStringList({"02", "29-bit ID", "1ABCDEF", "Y", "0", "", "", "", "", "", "", "",
                                    "", "500", ""}));
  // A row made by hand holds one-digit data cells; loaded back they have two.
  QTableWidget* list = main_->sendLists[0];
  // The hand-made row is put between the loaded rows and the save, with one-digit data cells "1",
  // "A", "F"; the file writes them as "01,0A,0F".
  list->insertRow(2);
  const char* hand[15] = {"03", "11-bit ID", "7FF", "N", "3", "1", "A", "F", "", "", "", "", "", "100", ""};
  for (int c = 0; c < 15; ++c) list->setItem(2, c, new QTableWidgetItem(QString::fromLatin1(hand[c])));

  const std::string saved = (dir_.path() / "saved.txt").string();
  save(saved);
  ASSERT_EQ(prompter_.transcript(), "");
  const std::string written = contents(saved);
  EXPECT_NE(written.find("[Send Data]\r\n0,123,0,2,11,22,00,00,00,00,00,00,0\r\n"
                         "1,1ABCDEF,1,0,00,00,00,00,00,00,00,00,500\r\n"
                         "0,7FF,0,3,01,0A,0F,00,00,00,00,00,100\r\n[Data Format]"),
            std::string::npos);
  if (const char* keep = std::getenv("KORVANE_KEEP_ROUND_TRIP_DIR"))
    std::filesystem::copy_file(saved, std::filesystem::path(keep) / "roundtrip_dialog_VARN-KBX400.txt",
                               std::filesystem::copy_options::overwrite_existing);

  // Everything the file holds is changed before it is loaded again.
  for (int p = 0; p < 4; ++p) {
    main_->sendLists[p]->setRowCount(0);
    s.dataFormats[p].count = 0;
    s.idFilters[p].count = 0;
    s.idFilterType[p] = 0;
  }
  // Port 0's configuration is reset so the values checked below can only come from the file.
  s.portConfig[0] = PortConfig{};
  kbx().clear();
  load(saved);
  ASSERT_EQ(prompter_.transcript(), "");
  // The enabled flags follow the file: ports 1 and 3 on, 2 and 4 off.
  EXPECT_EQ((std::array<uint8_t, 4>{s.portEnabled[0], s.portEnabled[1], s.portEnabled[2], s.portEnabled[3]}),
            (std::array<uint8_t, 4>{1, 0, 1, 0}));
  EXPECT_EQ(s.portConfig[0].baudIndex, 5);
  EXPECT_EQ(uint32_t{s.portConfig[0].accCode}, 0x44332211u);
  EXPECT_EQ(s.portConfig[2].bt0, 0x1C);
  EXPECT_EQ(s.portConfig[2].bt1, 0x05);
  ASSERT_EQ(main_->sendLists[0]->rowCount(), 3);
  EXPECT_EQ(row(0, 2), QStringList({"03", "11-bit ID", "7FF", "N", "3", "01", "0A", "0F", "", "", "", "",
                                    "", "100", ""}));
  EXPECT_EQ(s.dataFormats[0].count, 1);
  EXPECT_EQ(s.dataFormats[0].id[0], 0x123u);
  EXPECT_EQ(s.dataFormats[0].format[0][1], static_cast<uint8_t>(ByteFormat::Decimal));
  EXPECT_EQ(s.dataFormats[2].count, 1);
  EXPECT_EQ(s.dataFormats[2].format[0][0], static_cast<uint8_t>(ByteFormat::Char));
  EXPECT_EQ(s.idFilterType[0], 1);
  ASSERT_EQ(s.idFilters[2].count, 2);
  EXPECT_EQ(s.idFilters[2].id[1], 0x200u);
  EXPECT_EQ(main_->sendLists[1]->rowCount(), 0);  // a disabled port comes back empty
  EXPECT_EQ(s.idFilters[1].count, 0);
  // Reception runs exactly on the two ports that the file enables.
  for (int p = 0; p < kMaxPorts; ++p) EXPECT_EQ(s.rxRunning[p], p == 0 || p == 2) << p;

  // The plain board that was open: its interrupt removed before it is closed, then the new opening.
  const std::string log = kbx().log();
  // Each later find starts at the previous match, so the opening must happen in this order after
  // the close; a step that is missing makes every later find return npos, and init3 catches that.
  const size_t removeIrq = log.find("CAN_RemoveIrq(0)");
  const size_t close = log.find("CAN_CloseBoard(0)");
  ASSERT_NE(removeIrq, std::string::npos) << log;
  ASSERT_NE(close, std::string::npos) << log;
  EXPECT_LT(removeIrq, close);
  const size_t active = log.find("CAN_ActiveBoard(0)", close);
  const size_t install = log.find("CAN_InstallIrq(0)", active);
  const size_t init1 = log.find("CAN_Init(0,1)", install);
  const size_t enable1 = log.find("CAN_EnableRxIrq(0,1)", init1);
  const size_t init3 = log.find("CAN_Init(0,3)", enable1);
  EXPECT_NE(init3, std::string::npos) << log;
  // Port 2 is disabled in the file and is never initialised.
  EXPECT_EQ(log.find("CAN_Init(0,2)"), std::string::npos);
  // A plain board counts 1e9 ticks a second; the card in CardFoundBySwitchNumber counts 10000.
  EXPECT_EQ(s.ticksPerSecond, 1e9);

  // Saved again, the same bytes.
  const std::string again = (dir_.path() / "again.txt").string();
  // The load and save in between must not alter a single byte of what was written.
  save(again);
  EXPECT_EQ(contents(again), written);
}

// Rows a file loads are drawn like rows made by hand: every column centred.
TEST_F(ConfigFileCommands, LoadedRowsAreCentred) {
  load(file("first.txt", kKbx400File));
  ASSERT_EQ(prompter_.transcript(), "");
  ASSERT_EQ(main_->sendLists[0]->rowCount(), 2);
  // offCentre lists the cells that are not centred; an empty join means none are.
  EXPECT_EQ(test::offCentre(main_->sendLists[0]).join(", ").toStdString(), "");
}

TEST_F(ConfigFileCommands, ReaderMessagesLeaveTheOpenBoardOpenAndQuiet) {
  load(file("first.txt", kKbx400File));
  ASSERT_EQ(state().boardOpen, 1);
  std::string tooLong = kKbx400File;
  // One byte over the reader's limit, which reports it as an open failure like a missing file.
  tooLong.resize(kMaxConfigFileBytes + 1, ' ');
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {kKbx400File.substr(0, kKbx400File.size() - 7), "[END] format error"},
      {"[Board Name]\r\nVARN-KBX401\r\n", "Board is not supported"},
      {tooLong, "Open database file failure"},
      {"[Board Name]\r\nVARN-KBX400\r\n[Board No.]\r\n2\r\n[Port No.]\r\n1\r\n[END]\r\n",
       "Can't find the specificed board"},
      {cardFile(4), "Can't find the specificed board"},
  };
  for (const Case& c : cases) {
    prompter_.messages.clear();
    // Reception is set running before each load, so quiet() shows the failed load stopped it
    // although the board stays open.
    state().rxRunning[0] = 1;
    kbx().clear();
    load(file("bad.txt", c.text));
    EXPECT_EQ(prompter_.transcript(), QStringLiteral("Warnning|%1\n").arg(c.message)) << c.text;
    EXPECT_EQ(state().boardOpen, 1);
    EXPECT_TRUE(quiet());
    EXPECT_EQ(kbx().log().find("CAN_CloseBoard"), std::string::npos);
    EXPECT_EQ(main_->windowTitle(), "Korvane -- VARN-KBX400");
  }
  prompter_.messages.clear();
  load((dir_.path() / "missing.txt").string());
  EXPECT_EQ(prompter_.transcript(), "Warnning|Open database file failure\n");
}

// Reception stays stopped on every port after a failed load, and the reception button says so on
// each page; while the board is still open, "Rx Start" starts the shown port again.
TEST_F(ConfigFileCommands, AFailedLoadShowsReceptionStopped) {
  // The window is shown and exposed so the mouse click on the reception button reaches it.
  main_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
  const std::string good = file("first.txt", kKbx400File);
  struct Case {
    const char* name;
    std::function<void()> failingLoad;
    bool boardStaysOpen;
  } cases[] = {
      {"format error", [&] { load(file("bad.txt", kKbx400File.substr(0, 40))); }, true},
      {"no such board", [&] { load(file("card.txt", cardFile(4))); }, true},
      {"no library",
       [&] {
         // The card library is marked missing only for this load and restored, so later cases find
         // it again.
         bindings().tq500Found = 0;
         load(file("card.txt", cardFile(3)));
         bindings().tq500Found = 1;
       },
       false},
      {"opening failure",
       [&] {
         // The ScopedEnv ends with the lambda, so the forced CAN_Init result of 2 holds for this
         // load only.
         testsupport::ScopedEnv failing("FAKE_RESULT_CAN_Init", "2");
         load(good);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a good load with port 1's page shown and reception running, so the
    // button's change to "Rx Start" comes from the failed load.
    load(good);
    ASSERT_EQ(state().boardOpen, 1);
    main_->tabControl->setCurrentIndex(0);
    main_->OnTabClick();
    ASSERT_EQ(main_->rxPauseButton->text().toStdString(), "Rx Pause");
    prompter_.messages.clear();
    c.failingLoad();
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(state().boardOpen, c.boardStaysOpen);
    EXPECT_TRUE(quiet());
    EXPECT_EQ(main_->rxPauseButton->text().toStdString(), "Rx Start");
    main_->tabControl->setCurrentIndex(2);  // the other enabled port of the file
    main_->OnTabClick();
    EXPECT_EQ(main_->rxPauseButton->text().toStdString(), "Rx Start");
    // With the board closed there is nothing to start; only an open board is tried with a click.
    if (!c.boardStaysOpen) continue;
    QTest::mouseClick(main_->rxPauseButton, Qt::LeftButton);
    EXPECT_EQ(state().rxRunning[2], 1);
    EXPECT_EQ(main_->rxPauseButton->text().toStdString(), "Rx Pause");
  }
}

TEST_F(ConfigFileCommands, ALoadedSetUpStartsWithNoRowRunning) {
  const std::string path = file("first.txt", kKbx400File);
  load(path);
  // Row 1 has the 500 timer, so sending it starts it repeating and turns the button to "Pause".
  main_->sendLists[0]->selectRow(1);  // Timer 500
  main_->OnSendListClick(0, 1);
  main_->OnSend();
  ASSERT_EQ(state().rowRunning[0][1], 1);
  ASSERT_EQ(main_->sendButton->text(), "Pause");
  // Loading the same file again stops the running row, gives back "Send" and leaves the row
  // without an active slot.
  load(path);
  ASSERT_EQ(prompter_.transcript(), "");
  EXPECT_EQ(state().rowRunning[0][1], 0);
  EXPECT_EQ(main_->sendButton->text(), "Send");
  EXPECT_EQ(main_->activeSlotOfRow(0, 1), -1);
}

// A FIFO chosen as the file is neither waited on nor taken for a file.
TEST_F(ConfigFileCommands, AFifoIsRefusedAtOnce) {
  load(file("first.txt", kKbx400File));
  ASSERT_EQ(state().boardOpen, 1);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> command;
    const char* message;
  } cases[] = {
      {"load.txt", [this](const std::string& path) { load(path); }, "Open database file failure"},
      {"save.txt", [this](const std::string& path) { save(path); }, "Save database file failure"},
  };
  for (const Case& c : cases) {
    prompter_.messages.clear();
    const std::string fifo = (dir_.path() / c.name).string();
    // The guard makes a FIFO at the path; made() fails the case before the command runs if that
    // did not work.
    testsupport::FifoGuard guard(fifo);
    ASSERT_TRUE(guard.made());
    c.command(fifo);
    // The command gave up on its own, and the message is the same one a missing or unwritable file
    // gives.
    EXPECT_TRUE(guard.stepReturnedByItself()) << c.name;
    EXPECT_EQ(prompter_.transcript(), QStringLiteral("Warnning|%1\n").arg(c.message)) << c.name;
  }
  EXPECT_EQ(state().boardOpen, 1);
}

TEST_F(ConfigFileCommands, CancelChangesNothing) {
  load(file("first.txt", kKbx400File));
  // Reception is set running before the cancelled load, to show the cancel leaves it alone.
  state().rxRunning[0] = 1;
  main_->OnLoadConfiguration();  // no file chosen
  EXPECT_EQ(state().rxRunning[0], 1);
  EXPECT_TRUE(prompter_.messages.empty());
  // Two file questions in all, the load's and this one, so the question was asked and only its
  // answer was empty.
  EXPECT_EQ(prompter_.fileCaptions.size(), 2u);
}

TEST_F(ConfigFileCommands, CardFoundBySwitchNumberAndNoInterruptRemovalForIt) {
  load(file("card.txt", cardFile(3)));
  ASSERT_EQ(prompter_.transcript(), "");
  // The card is the third board listed, index 2, although its switch number is 3.
  EXPECT_EQ(state().selectedBoard, 2);  // after the two plain boards
  EXPECT_EQ(main_->windowTitle(), "Korvane -- VARN-TQ500");
  EXPECT_EQ(state().ticksPerSecond, 10000.0);
  const std::string first = tq().log();
  // The card is activated before its port is initialised.
  EXPECT_LT(first.find("TQ500_ActiveBoard(3)"), first.find("TQ500_Init(3,1)")) << first;
  EXPECT_NE(first.find("TQ500_Config(3,1"), std::string::npos) << first;

  tq().clear();
  kbx().clear();
  load(file("card.txt", cardFile(3)));
  // Reloading a card closes it and opens it again, but neither library's log shows an interrupt
  // removal.
  EXPECT_EQ(kbx().log().find("RemoveIrq"), std::string::npos);
  EXPECT_EQ(tq().log().find("RemoveIrq"), std::string::npos);
  EXPECT_LT(tq().log().find("TQ500_CloseBoard(3)"), tq().log().find("TQ500_ActiveBoard(3)"));
}

TEST_F(ConfigFileCommands, LibraryMessagesCloseTheOldBoard) {
  load(file("first.txt", kKbx400File));
  ASSERT_EQ(state().boardOpen, 1);
  // With the card library marked missing, the old plain board is closed before the message, while
  // the title and tabs stay.
  bindings().tq500Found = 0;
  load(file("card.txt", cardFile(3)));
  EXPECT_EQ(prompter_.transcript(), "Warnning|Can't find dll file or CAN card!\n");
  EXPECT_EQ(state().boardOpen, 0);
  EXPECT_NE(kbx().log().find("CAN_CloseBoard(0)"), std::string::npos);
  EXPECT_EQ(main_->windowTitle(), "Korvane -- VARN-KBX400");  // title and tabs stay

  // A library that cannot be loaded.
  prompter_.messages.clear();
  // A file named as the platform's library that holds only text, so loading it fails.
  std::filesystem::create_directories(dir_.path() / "broken");
  std::ofstream((dir_.path() / "broken" / platform::sharedObjectName("VARNKBX.Dll").value()).string())
      << "not a library";
  {
    // The ScopedEnv points the library search at the broken file for this load only.
    testsupport::ScopedEnv broken("TQ500_LIBRARY_PATH", (dir_.path() / "broken").c_str());
    load(file("first.txt", kKbx400File));
  }
  EXPECT_EQ(prompter_.transcript(), "Warnning|Load dll file faile!\n");
  EXPECT_EQ(state().boardOpen, 0);
}

TEST_F(ConfigFileCommands, OpeningFailures) {
  struct Case {
    const char* variable;
    const char* message;
    // An ActiveBoard failure leaves nothing to close; every later step's failure closes the board
    // again.
    bool closed;  // activated, then closed again
  } cases[] = {
      {"FAKE_RESULT_CAN_ActiveBoard", "CAN active board error, error code = 2", false},
      {"FAKE_RESULT_CAN_InstallIrq", "CAN configuration error, error code = 2", true},
      {"FAKE_RESULT_CAN_Init", "CAN port initialize error, error code = 2", true},
      {"FAKE_RESULT_CAN_Config", "CAN configuration error, error code = 2", true},
      {"FAKE_RESULT_CAN_EnableRxIrq", "CAN configuration error, error code = 2", true},
  };
  for (const Case& c : cases) {
    prompter_.messages.clear();
    kbx().clear();
    // The list is emptied first, so a row count of 0 afterwards shows no row of the file was
    // applied.
    main_->sendLists[0]->setRowCount(0);
    {
      testsupport::ScopedEnv failing(c.variable, "2");
      load(file("first.txt", kKbx400File));
    }
    EXPECT_EQ(prompter_.transcript(), QStringLiteral("Warnning|%1\n").arg(c.message)) << c.variable;
    EXPECT_EQ(state().boardOpen, 0);
    EXPECT_EQ(kbx().log().find("CAN_CloseBoard(0)") != std::string::npos, c.closed) << kbx().log();
    EXPECT_EQ(main_->sendLists[0]->rowCount(), 0);  // nothing of the file applied
    EXPECT_EQ(main_->tabControl->count(), 0);
  }
}

TEST_F(ConfigFileCommands, AllPortsDisabledAndASmallerBoard) {
  state().ticksPerSecond = 7.0;
  std::string disabled = kKbx400File;
  // Both enabled ports' baud texts become "N", so the file enables no port.
  for (const char* baud : {"5:00,00", "0:1C,05"}) disabled.replace(disabled.find(baud), std::strlen(baud), "N");
  load(file("off.txt", disabled));
  ASSERT_EQ(prompter_.transcript(), "");
  EXPECT_EQ(state().boardOpen, 1);
  // An open board with no enabled port gets no CAN_Init, and the tick rate set before stays 7.0.
  EXPECT_EQ(kbx().log().find("CAN_Init"), std::string::npos);
  EXPECT_EQ(state().ticksPerSecond, 7.0);

  // A VARN-KBX400 file for board 0 while board 0 is a VARN-KBX200: only ports 1 and 2 apply.
  testsupport::ScopedEnv smaller("FAKE_KBX_MODELS", "C200,C200");
  ASSERT_TRUE(ListBoards().completed);
  kbx().clear();
  load(file("first.txt", kKbx400File));
  ASSERT_EQ(prompter_.transcript(), "");
  EXPECT_EQ(main_->windowTitle(), "Korvane -- VARN-KBX200");
  EXPECT_EQ(main_->tabControl->count(), 2);
  EXPECT_EQ(kbx().log().find("CAN_Init(0,3)"), std::string::npos);
  // Port 3's rule in the file is not kept, since the smaller board has only two ports.
  EXPECT_EQ(state().dataFormats[2].count, 0);
}

TEST_F(ConfigFileCommands, SaveNeedsAnOpenBoardAndReportsFailures) {
  save((dir_.path() / "nothing.txt").string());
  // With no board open the save asks no question, so the queued name is left unused and is cleared
  // next, before a later save takes it.
  EXPECT_TRUE(prompter_.fileCaptions.empty());  // no board open: no question at all
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "nothing.txt"));
  prompter_.saveNames.clear();

  load(file("first.txt", kKbx400File));
  save((dir_.path() / "no-such-dir" / "x.txt").string());
  EXPECT_EQ(prompter_.transcript(), "Warnning|Save database file failure\n");
  prompter_.messages.clear();
  // On /dev/full every write fails, so the save must report a failure although the file opened.
  if (std::filesystem::exists("/dev/full")) {  // every write fails there
    save("/dev/full");
    EXPECT_EQ(prompter_.transcript(), "Warnning|Save database file failure\n");
  }
  prompter_.messages.clear();
  // No name is queued, so the question is cancelled and no message follows.
  main_->OnSaveConfiguration();  // cancelled
  EXPECT_TRUE(prompter_.messages.empty());
}

}  // namespace
}  // namespace korvane
