// The monitor's window offscreen: debug texts with their rules, pause, separator, the log's
// commands and files, the bars, and texts sent by another process through the window channel.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "debug-monitor/debug_text.h"
#include "debug-monitor/monitor_view.h"
#include "debug-monitor/tests/log_texts.h"
#include "debug-monitor/tests/qt_test_support.h"
#include "platform/tests/support/fifo_guard.h"
#include "platform/tests/support/process_status.h"
#include "platform/tests/support/spawned_process.h"
#include "platform/unique_fd.h"

namespace monitortest {
namespace {

using monitor::CMainFrame;

class WindowTest : public MonitorTest {
 protected:
  // A debug text as the card library sends it: the text and its NUL.
  void Send(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    EXPECT_EQ(window().OnCopyData(bytes), 0);
  }
  void SendCount(const std::vector<uint8_t>& bytes) { EXPECT_EQ(window().OnCopyData(bytes), 0); }
  std::string Log() { return window().logText().toStdString(); }
};

TEST_F(WindowTest, TitleAndStartState) {
  EXPECT_EQ(window().windowTitle(), "TQ500_DEBUG_MONITOR");
  EXPECT_TRUE(window().displayOn());
  EXPECT_TRUE(window().logView()->isReadOnly());
  EXPECT_EQ(window().logView()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(window().logView()->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(window().boardPaneText(), "NO board is active");
  EXPECT_EQ(window().readyPaneText(), "Ready");
  EXPECT_FALSE(window().action(monitor::kDebugStart)->isEnabled());
  EXPECT_TRUE(window().action(monitor::kDebugPause)->isEnabled());
  EXPECT_TRUE(window().action(monitor::kBoardActive)->isEnabled());
  EXPECT_FALSE(window().action(monitor::kBoardClose)->isEnabled());
  EXPECT_FALSE(window().action(monitor::kBoardSendCommand)->isEnabled());
  EXPECT_FALSE(window().action(monitor::kBoardHardwareReset)->isEnabled());
}

TEST_F(WindowTest, HundredCharactersShowAndLongerTextsAreRefused) {
  const std::string hundred(100, 'a');
  Send(hundred);
  EXPECT_EQ(Log(), hundred);
  Send(std::string(101, 'b'));  // count 102
  EXPECT_EQ(Log(), hundred);
  SendCount(std::vector<uint8_t>(200, 'c'));
  EXPECT_EQ(Log(), hundred);
}

TEST_F(WindowTest, CountsZeroAndOneAppendNothing) {
  Send("x");
  SendCount({});
  SendCount({0});
  EXPECT_EQ(Log(), "x");
}

TEST_F(WindowTest, TextsCarryTheirOwnLineBreaks) {
  Send("abc");
  Send("def\r\n");
  Send("ghi");
  EXPECT_EQ(Log(), "abcdef\nghi");
  EXPECT_EQ(window().logView()->document()->blockCount(), 2);
}

TEST_F(WindowTest, ACrAndTheNextTextsLfAreOneLineBreak) {
  Send("abc\r");
  Send("\ndef");
  EXPECT_EQ(Log(), "abc\ndef");
  Send("\r");
  Send("\r\n");  // CR, then CR LF: two line breaks
  EXPECT_EQ(Log(), "abc\ndef\n\n");
}

TEST_F(WindowTest, TextsWhilePausedNeverShow) {
  Send("before ");
  window().action(monitor::kDebugPause)->trigger();
  EXPECT_FALSE(window().displayOn());
  EXPECT_TRUE(window().action(monitor::kDebugStart)->isEnabled());
  EXPECT_FALSE(window().action(monitor::kDebugPause)->isEnabled());
  Send("lost");
  window().action(monitor::kDebugStart)->trigger();
  EXPECT_TRUE(window().displayOn());
  Send("after");
  EXPECT_EQ(Log(), "before after");
}

TEST_F(WindowTest, SeparatorAlsoWhilePaused) {
  Send("one");
  window().action(monitor::kDebugPause)->trigger();
  window().action(monitor::kInsertSeparator)->trigger();
  EXPECT_EQ(Log(), "one" + std::string(213, '=') + "\n");
  window().OnInsertSeparator();
  EXPECT_EQ(Log(), "one" + std::string(213, '=') + "\n" + std::string(213, '=') + "\n");
}

TEST_F(WindowTest, PassingNineThousandNineHundredNinetyNineLinesEmptiesTheLog) {
  // Texts of 50 line breaks each: the log starts with one line and gains 50 per text.
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "\r\n";
  for (int i = 0; i < 199; ++i) Send(fifty);  // 1 + 9950 lines
  EXPECT_EQ(window().logLineCount(), 9951u);
  std::string fortyEight;
  for (int i = 0; i < 48; ++i) fortyEight += "\r\n";  // 96 characters
  Send(fortyEight);
  EXPECT_EQ(window().logLineCount(), 9999u);  // 9951 + 48: not yet more than 9999
  EXPECT_FALSE(window().logText().isEmpty());
  Send("last\r\n");  // line 10000: the log is emptied, this text with it
  EXPECT_TRUE(window().logText().isEmpty());
  Send("fresh");
  EXPECT_EQ(Log(), "fresh");
}

TEST_F(WindowTest, SeparatorObeysTheLineRule) {
  window().resize(4000, 400);  // the separator's 213 characters on one line, unwrapped
  QApplication::processEvents();
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "\r\n";
  for (int i = 0; i < 199; ++i) Send(fifty);
  for (int i = 0; i < 48; ++i) window().OnInsertSeparator();
  EXPECT_EQ(window().logLineCount(), 9999u);
  window().OnInsertSeparator();
  EXPECT_TRUE(window().logText().isEmpty());
}

TEST_F(WindowTest, WrappedLinesCount) {
  window().resize(300, 400);
  QApplication::processEvents();
  Send(std::string(100, 'w'));
  QApplication::processEvents();
  EXPECT_GT(window().logLineCount(), 1u);  // one block, wrapped over several lines
  EXPECT_EQ(window().logView()->document()->blockCount(), 1);
}

TEST_F(WindowTest, NewAndClearEmptyTheLogWithoutAQuestion) {
  Send("text");
  window().action(monitor::kClearAll)->trigger();
  EXPECT_TRUE(window().logText().isEmpty());
  Send("text");
  window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  QTest::keyClick(&window(), Qt::Key_N, Qt::ControlModifier);  // file new
  EXPECT_TRUE(window().logText().isEmpty());
  EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(WindowTest, CutAndPasteLeaveTheLogAndCopyCopies) {
  Send("keep this");
  window().logView()->selectAll();
  window().action(monitor::kCut)->trigger();
  EXPECT_EQ(Log(), "keep this");
  window().action(monitor::kPaste)->trigger();
  EXPECT_EQ(Log(), "keep this");
  QApplication::clipboard()->clear();
  window().logView()->selectAll();
  window().action(monitor::kCopy)->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "keep this");
}

TEST_F(WindowTest, SaveAsKeepsTheTitleAndWritesPlainText) {
  Send("line one\r\n");
  Send("line two");
  const QString path = QString::fromStdString((runtimeDir() / "saved.txt").string());
  prompter_.saveAnswers.push_back(path);
  window().action(monitor::kFileSaveAs)->trigger();
  EXPECT_EQ(window().windowTitle(), "TQ500_DEBUG_MONITOR");
  EXPECT_EQ(window().documentPath(), path);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), "line one\r\nline two");
  file.close();
  // Save writes to the same file without asking; the title still does not change.
  Send(" more");
  window().action(monitor::kFileSave)->trigger();
  EXPECT_EQ(prompter_.saveCaptions.size(), 1u);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), "line one\r\nline two more");
  EXPECT_EQ(window().windowTitle(), "TQ500_DEBUG_MONITOR");
  EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(WindowTest, SaveWithoutANameAsksForOneAndCancelWritesNothing) {
  Send("text");
  window().action(monitor::kFileSave)->trigger();  // no answer: cancelled
  ASSERT_EQ(prompter_.saveCaptions.size(), 1u);
  EXPECT_TRUE(window().documentPath().isEmpty());
}

TEST_F(WindowTest, AFileOpensIntoTheLog) {
  const std::string path = (runtimeDir() / "earlier.txt").string();
  {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("first\r\nsecond\r\n");
  }
  ASSERT_TRUE(window().OpenDocumentFile(QString::fromStdString(path)));
  EXPECT_EQ(Log(), "first\nsecond\n");
  EXPECT_EQ(window().windowTitle(), "TQ500_DEBUG_MONITOR");
  Send("third");
  EXPECT_EQ(Log(), "first\nsecond\nthird");
  EXPECT_FALSE(window().OpenDocumentFile(QString::fromStdString(path + ".missing")));
}

// A FIFO named as the log's file, to open (as from the command line) or to save into, is refused
// at once.
TEST_F(WindowTest, AFifoIsNoFileForTheLog) {
  Send("kept");
  const std::string opened = (runtimeDir() / "open.fifo").string();
  {
    testsupport::FifoGuard guard(opened);
    ASSERT_TRUE(guard.made());
    EXPECT_FALSE(window().OpenDocumentFile(QString::fromStdString(opened)));
    EXPECT_TRUE(guard.stepReturnedByItself());
  }
  EXPECT_EQ(Log(), "kept");
  const std::string saved = (runtimeDir() / "save.fifo").string();
  testsupport::FifoGuard guard(saved);
  ASSERT_TRUE(guard.made());
  prompter_.saveAnswers.push_back(QString::fromStdString(saved));
  window().action(monitor::kFileSaveAs)->trigger();
  EXPECT_TRUE(guard.stepReturnedByItself());
  ASSERT_EQ(prompter_.shown.size(), 2u);
  EXPECT_EQ(prompter_.shown[0].text, "Failed to open document.");
  EXPECT_EQ(prompter_.shown[1].text, "Failed to save document.");
  EXPECT_TRUE(window().documentPath().isEmpty());
}

// A file the log can take opens; one just past a bound of the log is refused with the class
// library's "Failed to open document." before the log takes any of it, however large it is.
TEST_F(WindowTest, AFileOpensOnlyWithinTheLogsBounds) {
  const std::string hundred(100, 'y');
  const struct {
    const char* name;
    std::string bytes;
    int blocks;  // 0: refused
  } cases[] = {
      {"9999 lines of 100 characters", joined(9999, hundred), 9999},
      {"9999 lines and a break", joined(9999, hundred) + "\r\n", 0},
      {"9999 lines, the last of 101 characters", joined(9998, "y") + "\r\n" + hundred + "y", 0},
      {"a line of 1,000 characters", std::string(1000, 'y'), 1},
      {"a line of 1,001 characters", std::string(1001, 'y'), 0},
      {"one byte past the largest file", joined(9999, hundred) + "y", 0},
      {"a sparse file of 1 GiB", "", 0},
  };
  const std::filesystem::path path = runtimeDir() / "opened.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    if (c.bytes.empty()) std::filesystem::resize_file(path, std::uintmax_t(1) << 30);  // no disk taken
    window().OnFileNew();
    Send("kept");
    prompter_.shown.clear();
    const bool opened = window().OpenDocumentFile(QString::fromStdString(path.string()));
    EXPECT_EQ(opened, c.blocks != 0);
    if (c.blocks != 0) {
      EXPECT_TRUE(prompter_.shown.empty());
      EXPECT_EQ(window().logView()->document()->blockCount(), c.blocks);
      EXPECT_EQ(Log().substr(0, 100), hundred);
      continue;
    }
    EXPECT_TRUE(Log() == "kept");  // not the file's megabytes in the failure message
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.shown[0].text, "Failed to open document.");
    EXPECT_EQ(prompter_.shown[0].caption, "TQ500_DEBUG_MONITOR");
  }
}

TEST_F(WindowTest, MenusToolbarAndPrompts) {
  std::vector<std::string> menus;
  for (QAction* a : window().menuBar()->actions()) menus.push_back(a->text().toStdString());
  EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Edit", "&Board", "&View", "&About"}));
  auto texts = [](QMenu* menu) {
    std::vector<std::string> t;
    for (QAction* a : menu->actions()) t.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return t;
  };
  const QList<QAction*> top = window().menuBar()->actions();
  EXPECT_EQ(texts(top[0]->menu()), (std::vector<std::string>{"&New\tCtrl+N", "&Save\tCtrl+S", "Save &As...", "-",
                                                             "&Print...\tCtrl+P", "Print Pre&view", "P&rint Setup...",
                                                             "-", "E&xit"}));
  EXPECT_EQ(texts(top[1]->menu()), (std::vector<std::string>{"Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V"}));
  EXPECT_EQ(texts(top[2]->menu()), (std::vector<std::string>{"&Active Board", "&Close Board", "-", "&Debugging",
                                                             "&Pause to Debug", "-", "&Send Command", "Hardware Reset"}));
  EXPECT_EQ(texts(top[3]->menu()), (std::vector<std::string>{"&Toolbar", "&Status Bar"}));
  for (int i : {0, 2}) {
    QMenu* menu = top[i]->menu();
    menu->popup(window().mapToGlobal(QPoint(0, 0)));
    QApplication::processEvents();
    snapshot(menu, i == 0 ? "file-menu.png" : "board-menu.png");
    menu->close();
  }

  std::vector<int> buttons;
  for (QAction* a : window().toolBar()->actions()) {
    int id = 0;
    for (int c : {57633, 57603, 57635, 57634, 57637, 32777, 32778, 61447, 32773, 32774, 32775, 32776, 57607, 57664})
      if (window().action(static_cast<monitor::Command>(c)) == a) id = c;
    buttons.push_back(a->isSeparator() ? -1 : id);
  }
  EXPECT_EQ(buttons, (std::vector<int>{57633, 57603, 57635, 57634, 57637, 32777, 32778, 61447, -1, 32773, 32774,
                                       32775, 32776, -1, 57607, 57664}));
  EXPECT_EQ(window().toolBar()->iconSize(), QSize(16, 15));

  struct Prompt { monitor::Command id; const char* tip; const char* tool; };
  for (const Prompt& p : {Prompt{monitor::kBoardActive, "Active board", "Active board"},
                          Prompt{monitor::kBoardClose, "Close board", "Close board"},
                          Prompt{monitor::kBoardSendCommand, "Send commands to board", "Send commands"},
                          Prompt{monitor::kBoardHardwareReset, "Reset VARN-TQ500-D/T Hardware", "Hardware Reset"},
                          Prompt{monitor::kDebugStart, "Start to receive debug information", "Debugging"},
                          Prompt{monitor::kDebugPause, "Pause to receive debug information", "Pause to Debug"},
                          Prompt{monitor::kInsertSeparator, "Separate the content into two parts", "Separate content"}}) {
    EXPECT_EQ(window().action(p.id)->statusTip().toStdString(), p.tip);
    EXPECT_EQ(window().action(p.id)->toolTip().toStdString(), p.tool);
  }
}

TEST_F(WindowTest, Accelerators) {
  auto keys = [&](monitor::Command id) {
    std::vector<std::string> k;
    for (const QKeySequence& s : window().action(id)->shortcuts()) k.push_back(s.toString().toStdString());
    return k;
  };
  EXPECT_EQ(keys(monitor::kFileNew), (std::vector<std::string>{"Ctrl+N"}));
  EXPECT_EQ(keys(monitor::kFileOpen), (std::vector<std::string>{"Ctrl+O"}));
  EXPECT_EQ(keys(monitor::kFileSave), (std::vector<std::string>{"Ctrl+S"}));
  EXPECT_EQ(keys(monitor::kPrint), (std::vector<std::string>{"Ctrl+P"}));
  EXPECT_EQ(keys(monitor::kUndo), (std::vector<std::string>{"Ctrl+Z", "Alt+Backspace"}));
  EXPECT_EQ(keys(monitor::kCut), (std::vector<std::string>{"Ctrl+X", "Shift+Del"}));
  EXPECT_EQ(keys(monitor::kCopy), (std::vector<std::string>{"Ctrl+C", "Ctrl+Ins"}));
  EXPECT_EQ(keys(monitor::kPaste), (std::vector<std::string>{"Ctrl+V", "Shift+Ins"}));
  EXPECT_EQ(keys(monitor::kNextPane), (std::vector<std::string>{"F6"}));
  EXPECT_EQ(keys(monitor::kPrevPane), (std::vector<std::string>{"Shift+F6"}));
}

// Lines laid out at one width and then resized count as a window opened at the new width counts
// them: the 9,999-line rule does not depend on the window's history.
TEST_F(WindowTest, WrappedLinesCountTheSameAfterAResize) {
  const std::string line = std::string(20, 'w') + " " + std::string(20, 'w') + " " +
                           std::string(20, 'w') + " " + std::string(20, 'w') + "\r\n";
  window().resize(900, 480);
  QApplication::processEvents();
  for (int i = 0; i < 300; ++i) Send(line);
  window().resize(240, 480);
  QApplication::processEvents();

  CMainFrame fresh(prompter_);
  fresh.resize(240, 480);
  fresh.show();
  QApplication::processEvents();
  std::vector<uint8_t> bytes(line.begin(), line.end());
  bytes.push_back(0);
  for (int i = 0; i < 300; ++i) fresh.OnCopyData(bytes);
  EXPECT_GT(fresh.logLineCount(), 600u);  // each line wraps
  EXPECT_EQ(window().logLineCount(), fresh.logLineCount());
}

// Started alone, the monitor's first place is the work area's bottom-left corner, clear of the
// menu bar of a program in the middle of the screen.
TEST_F(WindowTest, FirstPositionIsTheBottomLeftCorner) {
  CMainFrame started(prompter_);
  started.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&started));
  const QRect area = started.screen()->availableGeometry();
  EXPECT_EQ(started.frameGeometry().bottomLeft(), area.bottomLeft());
  EXPECT_TRUE(area.contains(started.frameGeometry()));
}

TEST_F(WindowTest, StatusPanesFollowTheWidth) {
  window().resize(900, 400);
  QApplication::processEvents();
  EXPECT_EQ(window().paneWidths(), std::make_pair(600, 300));
  window().resize(1200, 400);
  QApplication::processEvents();
  EXPECT_EQ(window().paneWidths(), std::make_pair(800, 400));
  // A third too narrow for the board pane's longest text: the pane takes what it needs from pane 0.
  window().resize(601, 400);
  QApplication::processEvents();
  EXPECT_GT(window().paneWidths().second, 200);
  EXPECT_EQ(window().paneWidths().first + window().paneWidths().second, 601);
}

TEST_F(WindowTest, ExitNeverAsks) {
  Send("unsaved");
  window().action(monitor::kExit)->trigger();
  EXPECT_FALSE(window().isVisible());
  EXPECT_TRUE(prompter_.shown.empty());
  EXPECT_TRUE(prompter_.saveCaptions.empty());
}

TEST_F(WindowTest, OnlyOneWindowHoldsTheTitle) {
  ScriptedPrompter other;
  CMainFrame second(other);
  QString error;
  EXPECT_FALSE(second.registerWindow(&error));
  EXPECT_FALSE(error.isEmpty());
}

// Texts from another process reach the log through the window channel, in order.
TEST_F(WindowTest, TextsFromAnotherProcess) {
  testsupport::SpawnedProcess sender({MONITOR_PROBE, "send", "from ", "another ", "process\r\n",
                                      std::string(101, 'z'), "end"});
  ASSERT_TRUE(sender.started());
  EXPECT_TRUE(waitUntil([&] { return window().logText().endsWith(QStringLiteral("end")); }));
  EXPECT_EQ(Log(), "from another process\nend");
  EXPECT_TRUE(waitUntil([&] { return sender.exited(); }));
  EXPECT_EQ(sender.waitExit(), 0);
}

TEST_F(WindowTest, TextsFromAnotherProcessWhilePausedAreLost) {
  window().OnPauseToDebug();
  {
    testsupport::SpawnedProcess sender({MONITOR_PROBE, "send", "lost"});
    ASSERT_TRUE(waitUntil([&] { return sender.exited(); }));
    EXPECT_EQ(sender.waitExit(), 0);  // handled, and dropped
  }
  window().OnDebugging();
  testsupport::SpawnedProcess sender({MONITOR_PROBE, "send", "kept"});
  EXPECT_TRUE(waitUntil([&] { return !window().logText().isEmpty(); }));
  EXPECT_EQ(Log(), "kept");
}

TEST_F(WindowTest, AboutBoxAndPrintPreview) {
  bool aboutShown = false;
  whenOpen<QDialog>(&window(), [&](QDialog* dialog) {
    aboutShown = dialog->objectName() == "IDD_MONITOR_ABOUT";
    EXPECT_EQ(dialog->windowTitle(), "About TQ500_DEBUG_MONITOR");
    snapshot(dialog, "about.png");
    dialog->accept();
  });
  window().menuBar()->actions().back()->trigger();  // "&About" on the menu bar
  EXPECT_TRUE(aboutShown);
  Send("a text to print\r\n");
  bool previewShown = false;
  whenOpen<QPrintPreviewDialog>(&window(), [&](QPrintPreviewDialog* dialog) {
    previewShown = true;
    dialog->reject();
  });
  window().action(monitor::kPrintPreview)->trigger();
  EXPECT_TRUE(previewShown);
  EXPECT_EQ(window().previewPages(), 1);  // kept in the profile at exit
}

// The real program, given its command line, offscreen; its output into the test's directory.
std::unique_ptr<testsupport::SpawnedProcess> StartProgram(const std::filesystem::path& dir,
                                                          const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/env", "-C", dir.string(), std::string(TQ500_BIN_DIR) + "/TQ500_DEBUG_MONITOR"};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<testsupport::SpawnedProcess>(argv,
                                                       testsupport::SpawnOutput{(dir / "monitor.out").string()});
}

// Whether the program's window took a text from another process within `limit` (the program's
// event loop runs, or that of its message box); gives up early when the program ends.
bool Served(testsupport::SpawnedProcess& monitor, const std::string& text = "",
            std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end && !monitor.exited()) {
    testsupport::SpawnedProcess sender({MONITOR_PROBE, "send", text});
    // A program that does not serve its window holds the sender in its send.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now());
    if (sender.waitExit(left + std::chrono::seconds(1)) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The program itself: started with a file on its command line, it registers its window and takes
// texts from another process.
TEST_F(WindowTest, TheProgramStartsAndServesItsWindow) {
  destroyWindow();
  {
    QFile f(QString::fromStdString((runtimeDir() / "start.txt").string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("from the file\r\n");
  }
  const auto monitor = StartProgram(runtimeDir(), {"start.txt"});
  ASSERT_TRUE(monitor->started());
  EXPECT_TRUE(Served(*monitor, "hello")) << monitor->output();
  EXPECT_EQ(monitor->stop(SIGTERM), -1);  // ended by the signal
}

// Qt's own options with their values, and "--", around FILE: the file the program opens is the one
// named. (-display is the X11 platform's; offscreen leaves it and its value to the program.)
TEST_F(WindowTest, TheProgramOpensTheFileNamedAmongQtOptions) {
  destroyWindow();
  for (const char* name : {"start.log", "-style"}) std::ofstream(runtimeDir() / name) << "from the file\r\n";
  const struct {
    std::vector<std::string> args;
    const char* opened;
  } cases[] = {
      {{"-style", "fusion", "-display", ":59999", "start.log"}, "start.log"},
      {{"--platform", "offscreen", "start.log", "-reverse", "-style=fusion"}, "start.log"},
      {{"-qwindowtitle", "start.log", "--", "-style"}, "-style"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const platform::UniqueFd events(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(inotify_add_watch(events.get(), (runtimeDir() / c.opened).c_str(), IN_OPEN), 0);
    const auto monitor = StartProgram(runtimeDir(), c.args);
    ASSERT_TRUE(Served(*monitor)) << monitor->output();
    // Opened before the window served: it reads its file before its event loop runs.
    alignas(inotify_event) char buffer[4096];
    EXPECT_GT(::read(events.get(), buffer, sizeof buffer), 0) << c.opened << " was not opened";
    monitor->stop(SIGKILL);
  }
}

// Started on a file the log cannot take, the program refuses it before the view gets it, however
// large: its memory stays small, and in its failure message's event loop it serves its window. Two
// are of 10,238,976 bytes, one of them all CR LF, the other without a line break.
TEST_F(WindowTest, TheProgramRefusesALargeFileAtOnce) {
  destroyWindow();
  const std::size_t tenMegabytes = 10'238'976;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty-lines.log", joined(tenMegabytes / 2 + 1, "")},
      {"one-line.log", std::string(tenMegabytes, 'x')},
      {"sparse.log", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = runtimeDir() / c.name;
    std::ofstream(file, std::ios::binary) << c.bytes;
    if (c.bytes.empty()) std::filesystem::resize_file(file, std::uintmax_t(1) << 30);  // no disk taken
    const auto monitor = StartProgram(runtimeDir(), {file.string()});
    ASSERT_TRUE(monitor->started());
    EXPECT_TRUE(Served(*monitor)) << monitor->output();
    constexpr long kSmall = 256 * 1024;  // KiB; before, 2.2 GiB for the CR LF file
    EXPECT_LT(testsupport::statusKiB(monitor->pid(), "VmHWM"), kSmall) << "KiB";
    monitor->stop(SIGKILL);
  }
}

TEST_F(WindowTest, NoWindowNoTexts) {
  destroyWindow();
  testsupport::SpawnedProcess sender({MONITOR_PROBE, "send", "nobody"});
  EXPECT_EQ(sender.waitExit(), 1);
}

}  // namespace
}  // namespace monitortest
