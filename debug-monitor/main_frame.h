// The debug monitor's frame: menus, toolbar, status bar, the log view and its document. Its
// handlers live in files by concern:
//   main_frame.cpp           creation, menus, toolbar, status bar, size, close, About
//   main_frame_texts.cpp     debug texts, separator, Debugging and Pause to Debug
//   main_frame_board.cpp     the Board menu
//   main_frame_document.cpp  new, open, save and print
#pragma once
#include <QHash>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>

#include "debug-monitor/board_control.h"
#include "debug-monitor/debug_text.h"

class QLabel;
class QPrinter;
class QSocketNotifier;
class QToolBar;

namespace platform {
class WindowReceiver;
}

namespace monitor {

class CTQ500_DEBUG_MONITORDoc;
class CTQ500_DEBUG_MONITORView;
class Prompter;

// Command numbers of the original resources, used to find the actions.
enum Command : int {
  kFileNew = 57600, kFileOpen = 57601, kFileSave = 57603, kFileSaveAs = 57604, kPrintSetup = 57606,
  kPrint = 57607, kPrintPreview = 57609, kClearAll = 57633, kCopy = 57634, kCut = 57635,
  kPaste = 57637, kUndo = 57643, kAbout = 57664, kExit = 57665, kNextPane = 57680,
  kPrevPane = 57681, kViewToolbar = 59392, kViewStatusBar = 59393,
  kBoardActive = 32773, kBoardClose = 32774, kBoardSendCommand = 32775,
  kBoardHardwareReset = 32776, kDebugStart = 32777, kDebugPause = 32778,
  kInsertSeparator = 61447,
};

// The program's title, which is also the window the card library looks for.
inline QString monitorTitle() { return QString::fromLatin1(kMonitorTitle); }

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  explicit CMainFrame(Prompter& prompter, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Registers the window with the window channel under "TQ500_DEBUG_MONITOR" and serves it from
  // Qt's event loop. False with a reason when another live window holds the title.
  bool registerWindow(QString* error);

  // Debug texts (main_frame_texts.cpp). The copy-data handler: the length rule, the zeroed
  // 102-byte buffer, the pause and the 9999-line rule. Gives the handler's result (FALSE).
  intptr_t OnCopyData(std::span<const uint8_t> bytes);

  // A file named on the command line, opened into the log; when it cannot be read or the log
  // cannot take it, false after the class library's "Failed to open document.".
  bool OpenDocumentFile(const QString& path);

  QString logText() const;
  std::size_t logLineCount() const;
  CTQ500_DEBUG_MONITORView* logView() const { return view_; }
  QAction* action(Command id) const { return actions_.value(id); }
  QToolBar* toolBar() const { return toolBar_; }
  QString boardPaneText() const;
  QString readyPaneText() const;
  // The widths pane 0 and pane 1 are given: 2W/3 and W/3 of the client width W.
  std::pair<int, int> paneWidths() const { return paneWidths_; }
  bool displayOn() const { return debugDisplayOn_ != 0; }
  const QString& documentPath() const;
  BoardControl& board() { return board_; }
  void setPreviewPages(int pages) { previewPages_ = pages; }
  int previewPages() const { return previewPages_; }

 public slots:
  void OnInsertSeparator();
  void OnDebugging();
  void OnPauseToDebug();
  void OnActiveBoard();
  void OnCloseBoard();
  void OnSendCommand();
  void OnHardwareReset();
  void OnFileNew();
  void OnFileSave();
  void OnFileSaveAs();
  void OnFilePrint();
  void OnFilePrintPreview();
  void OnFilePrintSetup();
  void OnAppAbout();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Creation (main_frame.cpp).
  void PreCreateWindow();
  void OnCreate();
  QAction* makeAction(Command id, const QString& text, const char* prompt);
  void createActions();
  void createMenus();
  void createToolBar();
  void createStatusBar();
  void OnSize(int width);
  int boardPaneNeed() const;
  void moveToFirstPosition();
  // The close sequence at exit, before the window goes.
  void DestroyWindow();
  // The update handlers of all commands, run whenever their state may have changed.
  void updateCommands();

  // Texts (main_frame_texts.cpp).
  void appendToLog(const QString& text);
  void OnUpdateDebugging();
  void OnUpdatePauseToDebug();

  // Board (main_frame_board.cpp).
  void OnUpdateActiveBoard();
  void OnUpdateBoardCommands();
  void showBoardPane();

  Prompter& prompter_;
  BoardControl board_;
  CTQ500_DEBUG_MONITORView* view_ = nullptr;
  std::unique_ptr<CTQ500_DEBUG_MONITORDoc> document_;
  QToolBar* toolBar_ = nullptr;
  QLabel* readyPane_ = nullptr;
  QLabel* boardPane_ = nullptr;
  QHash<int, QAction*> actions_;
  std::pair<int, int> paneWidths_{0, 0};
  int debugDisplayOn_ = 1;
  int previewPages_ = 0;
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<platform::WindowReceiver> receiver_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace monitor
