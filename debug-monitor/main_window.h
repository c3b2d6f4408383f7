// The debug monitor's frame, view and document in one Qt main window (Parts 4.101 and 4.102).
#pragma once
#include <QHash>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>

#include "debug-monitor/board_control.h"

class QLabel;
class QPlainTextEdit;
class QPrinter;
class QSocketNotifier;
class QToolBar;

namespace platform {
class WindowReceiver;
}

namespace monitor {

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

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(Prompter& prompter, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Registers the window with the window channel under "TQ500_DEBUG_MONITOR" and serves it from
  // Qt's event loop. False with a reason when another live window holds the title.
  bool registerWindow(QString* error);

  // The copy-data handler: the length rule, the zeroed 102-byte buffer, the pause and the
  // 9999-line rule. Gives the handler's result (FALSE).
  intptr_t onCopyData(std::span<const uint8_t> bytes);

  // Opens a file into the log (command line); false when it cannot be read.
  bool openDocument(const QString& path);
  // Writes the log as plain text; false when it cannot be written.
  bool saveDocument(const QString& path);

  QString logText() const;
  std::size_t logLineCount() const;
  QPlainTextEdit* logView() const { return log_; }
  QAction* action(Command id) const { return actions_.value(id); }
  QToolBar* toolBar() const { return toolBar_; }
  QString boardPaneText() const;
  QString readyPaneText() const;
  // The widths pane 0 and pane 1 are given: 2W/3 and W/3 of the client width W.
  std::pair<int, int> paneWidths() const { return paneWidths_; }
  bool displayOn() const { return debugDisplayOn_ != 0; }
  const QString& documentPath() const { return path_; }
  BoardControl& board() { return board_; }
  void setPreviewPages(int pages) { previewPages_ = pages; }
  int previewPages() const { return previewPages_; }

 public slots:
  void onInsertSeparator();
  void onDebugging();
  void onPauseToDebug();
  void onActiveBoard();
  void onCloseBoard();
  void onSendCommand();
  void onHardwareReset();
  void onClearAll();
  void onFileNew();
  void onSave();
  void onSaveAs();
  void onPrint();
  void onPrintPreview();
  void onPrintSetup();
  void onAbout();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QAction* makeAction(Command id, const QString& text, const char* prompt);
  void createActions();
  void createMenus();
  void createToolBar();
  void createStatusBar();
  void setPaneWidths();
  void appendToLog(const QString& text);
  void clearLog();
  void updateCommands();
  void showBoardPane();

  Prompter& prompter_;
  BoardControl board_;
  QPlainTextEdit* log_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QLabel* readyPane_ = nullptr;
  QLabel* boardPane_ = nullptr;
  QHash<int, QAction*> actions_;
  std::pair<int, int> paneWidths_{0, 0};
  int debugDisplayOn_ = 1;
  bool endsWithCr_ = false;  // the log's text ends in a CR that a following LF joins
  QString path_;
  int previewPages_ = 0;
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<platform::WindowReceiver> receiver_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace monitor
