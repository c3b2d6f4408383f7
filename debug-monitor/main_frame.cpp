// The frame: creation, menus, toolbar, status bar, size, close and About.
#include "debug-monitor/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPrinter>
#include <QScreen>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>
#include <algorithm>
#include <stdexcept>

#include "debug-monitor/about_dlg.h"
#include "debug-monitor/monitor_doc.h"
#include "debug-monitor/monitor_view.h"
#include "debug-monitor/prompter.h"
#include "debug-monitor/toolbar_icons.h"
#include "platform/window_channel.h"

namespace monitor {

// The order matters: the view must exist before the document that wraps it and before OnCreate
// connects actions to it; the size is set before the first placement, which uses it.
CMainFrame::CMainFrame(Prompter& prompter, QWidget* parent) : QMainWindow(parent), prompter_(prompter) {
  PreCreateWindow();
  view_ = new CTQ500_DEBUG_MONITORView(this);
  setCentralWidget(view_);
  document_ = std::make_unique<CTQ500_DEBUG_MONITORDoc>(*view_);
  OnCreate();
  printer_ = std::make_unique<QPrinter>();
  resize(640, 480);
  moveToFirstPosition();
  updateCommands();
}

CMainFrame::~CMainFrame() {
  // A board still held (the window destroyed without closing) is given back without a message.
  board_.closeSequence(nullptr);
  // The notifier goes before the receiver whose descriptor it watches, so no activation can reach
  // a receiver that is gone.
  delete notifier_;
  receiver_.reset();
}

void CMainFrame::PreCreateWindow() {
  // The title is the program's own and never carries a document name: the card library finds the
  // monitor by it.
  setWindowTitle(monitorTitle());
  setWindowIcon(programIcon());
  setObjectName(QStringLiteral("CMainFrame"));
}

void CMainFrame::OnCreate() {
  createActions();
  createMenus();
  createToolBar();
  createStatusBar();
  debugDisplayOn_ = 1;
}

bool CMainFrame::registerWindow(QString* error) {
  try {
    // The lambda's first argument is ignored; only the bytes go to OnCopyData.
    receiver_ = std::make_unique<platform::WindowReceiver>(
        kMonitorTitle, [this](uint32_t, std::span<const uint8_t> bytes) { return OnCopyData(bytes); });
  } catch (const std::exception& e) {
    if (error)
      *error = QStringLiteral("Cannot register the window \"%1\": %2").arg(monitorTitle(), QString::fromLocal8Bit(e.what()));
    return false;
  }
  // Incoming messages are served from the event loop whenever the receiver's descriptor becomes
  // readable.
  notifier_ = new QSocketNotifier(receiver_->pollFd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { receiver_->servePending(); });
  return true;
}

QAction* CMainFrame::makeAction(Command id, const QString& text, const char* prompt) {
  auto* a = new QAction(text, this);
  // Each action's object name carries its command number, for example command5 for command 5.
  a->setObjectName(QStringLiteral("command%1").arg(static_cast<int>(id)));
  if (prompt) {
    // A prompt is the status-bar text, a line break, then the tooltip: "Erase everything\nErase
    // All" gives the status tip "Erase everything" and the tooltip "Erase All".
    const QStringList parts = QString::fromLatin1(prompt).split(QLatin1Char('\n'));
    a->setStatusTip(parts.value(0));
    if (parts.size() > 1) a->setToolTip(parts.value(1));
  }
  actions_.insert(id, a);
  addAction(a);  // its shortcut works anywhere in the window
  return a;
}

void CMainFrame::createActions() {
  // File
  QAction* a = makeAction(kClearAll, QStringLiteral("&New\tCtrl+N"), "Erase everything\nErase All");
  a->setIcon(toolbarIcon(Glyph::New));
  connect(a, &QAction::triggered, view_, &CTQ500_DEBUG_MONITORView::OnEditClearAll);
  a = makeAction(kFileNew, QStringLiteral("New"), "Create a new document\nNew");
  a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  connect(a, &QAction::triggered, this, &CMainFrame::OnFileNew);
  a = makeAction(kFileOpen, QStringLiteral("Open"), "Open an existing document\nOpen");
  a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));  // no handler: does nothing
  a = makeAction(kFileSave, QStringLiteral("&Save\tCtrl+S"), "Save the active document\nSave");
  a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  a->setIcon(toolbarIcon(Glyph::Save));
  connect(a, &QAction::triggered, this, &CMainFrame::OnFileSave);
  a = makeAction(kFileSaveAs, QStringLiteral("Save &As..."), "Save the active document with a new name\nSave As");
  connect(a, &QAction::triggered, this, &CMainFrame::OnFileSaveAs);
  a = makeAction(kPrint, QStringLiteral("&Print...\tCtrl+P"), "Print the active document\nPrint");
  a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  a->setIcon(toolbarIcon(Glyph::Print));
  connect(a, &QAction::triggered, this, &CMainFrame::OnFilePrint);
  a = makeAction(kPrintPreview, QStringLiteral("Print Pre&view"), "Display full pages\nPrint Preview");
  connect(a, &QAction::triggered, this, &CMainFrame::OnFilePrintPreview);
  a = makeAction(kPrintSetup, QStringLiteral("P&rint Setup..."), "Change the printer and printing options\nPrint Setup");
  connect(a, &QAction::triggered, this, &CMainFrame::OnFilePrintSetup);
  a = makeAction(kExit, QStringLiteral("E&xit"), "Quit the application; prompts to save documents\nExit");
  // Exit goes through close, so closeEvent gives the board back just as the title bar's close
  // button does.
  connect(a, &QAction::triggered, this, &QWidget::close);

  // Edit: the view's own handlers; the read-only log only lets Copy act.
  a = makeAction(kUndo, QStringLiteral("Undo"), "Undo the last action\nUndo");
  a->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)});
  connect(a, &QAction::triggered, view_, &QPlainTextEdit::undo);
  a = makeAction(kCut, QStringLiteral("Cu&t\tCtrl+X"), "Cut the selection and put it on the Clipboard\nCut");
  a->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)});
  a->setIcon(toolbarIcon(Glyph::Cut));
  connect(a, &QAction::triggered, view_, &QPlainTextEdit::cut);
  a = makeAction(kCopy, QStringLiteral("&Copy\tCtrl+C"), "Copy the selection and put it on the Clipboard\nCopy");
  a->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
  a->setIcon(toolbarIcon(Glyph::Copy));
  connect(a, &QAction::triggered, view_, &QPlainTextEdit::copy);
  a = makeAction(kPaste, QStringLiteral("&Paste\tCtrl+V"), "Insert Clipboard contents\nPaste");
  a->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)});
  a->setIcon(toolbarIcon(Glyph::Paste));
  connect(a, &QAction::triggered, view_, &QPlainTextEdit::paste);
  a = makeAction(kNextPane, QStringLiteral("Next Pane"), "Switch to the next window pane\nNext Pane");
  a->setShortcut(QKeySequence(Qt::Key_F6));  // no handler
  a = makeAction(kPrevPane, QStringLiteral("Previous Pane"), "Switch back to the previous window pane\nPrevious Pane");
  a->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));  // no handler

  // Board
  a = makeAction(kBoardActive, QStringLiteral("&Active Board"), "Active board\nActive board");
  a->setIcon(toolbarIcon(Glyph::Active));
  connect(a, &QAction::triggered, this, &CMainFrame::OnActiveBoard);
  a = makeAction(kBoardClose, QStringLiteral("&Close Board"), "Close board\nClose board");
  a->setIcon(toolbarIcon(Glyph::Close));
  connect(a, &QAction::triggered, this, &CMainFrame::OnCloseBoard);
  a = makeAction(kDebugStart, QStringLiteral("&Debugging"), "Start to receive debug information\nDebugging");
  a->setIcon(toolbarIcon(Glyph::Start));
  connect(a, &QAction::triggered, this, &CMainFrame::OnDebugging);
  a = makeAction(kDebugPause, QStringLiteral("&Pause to Debug"), "Pause to receive debug information\nPause to Debug");
  a->setIcon(toolbarIcon(Glyph::Pause));
  connect(a, &QAction::triggered, this, &CMainFrame::OnPauseToDebug);
  a = makeAction(kBoardSendCommand, QStringLiteral("&Send Command"), "Send commands to board\nSend commands");
  a->setIcon(toolbarIcon(Glyph::Send));
  connect(a, &QAction::triggered, this, &CMainFrame::OnSendCommand);
  a = makeAction(kBoardHardwareReset, QStringLiteral("Hardware Reset"), "Reset VARN-TQ500-D/T Hardware\nHardware Reset");
  a->setIcon(toolbarIcon(Glyph::Reset));
  connect(a, &QAction::triggered, this, &CMainFrame::OnHardwareReset);
  a = makeAction(kInsertSeparator, QStringLiteral("Separate content"), "Separate the content into two parts\nSeparate content");
  a->setIcon(toolbarIcon(Glyph::Separator));
  connect(a, &QAction::triggered, this, &CMainFrame::OnInsertSeparator);

  // About
  a = makeAction(kAbout, QStringLiteral("&About"), "Display program information, version number and copyright\nAbout");
  a->setIcon(toolbarIcon(Glyph::About));
  connect(a, &QAction::triggered, this, &CMainFrame::OnAppAbout);

  // Disabled actions also ignore their shortcuts, so Ctrl+O, F6 and Shift+F6 do nothing.
  for (Command id : {kFileOpen, kNextPane, kPrevPane}) actions_.value(id)->setEnabled(false);
}

void CMainFrame::createMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(action(kClearAll));
  file->addAction(action(kFileSave));
  file->addAction(action(kFileSaveAs));
  file->addSeparator();
  file->addAction(action(kPrint));
  file->addAction(action(kPrintPreview));
  file->addAction(action(kPrintSetup));
  file->addSeparator();
  file->addAction(action(kExit));
  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  edit->addAction(action(kCut));
  edit->addAction(action(kCopy));
  edit->addAction(action(kPaste));
  QMenu* board = menuBar()->addMenu(QStringLiteral("&Board"));
  board->addAction(action(kBoardActive));
  board->addAction(action(kBoardClose));
  board->addSeparator();
  board->addAction(action(kDebugStart));
  board->addAction(action(kDebugPause));
  board->addSeparator();
  board->addAction(action(kBoardSendCommand));
  board->addAction(action(kBoardHardwareReset));
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  // The view toggles are stored in actions_ because createToolBar looks up kViewToolbar, so it
  // must run after createMenus.
  QAction* toolbarToggle = view->addAction(QStringLiteral("&Toolbar"));
  toolbarToggle->setCheckable(true);
  toolbarToggle->setChecked(true);
  toolbarToggle->setStatusTip(QStringLiteral("Show or hide the toolbar"));
  toolbarToggle->setToolTip(QStringLiteral("Toggle ToolBar"));
  actions_.insert(kViewToolbar, toolbarToggle);
  QAction* statusToggle = view->addAction(QStringLiteral("&Status Bar"));
  statusToggle->setCheckable(true);
  statusToggle->setChecked(true);
  statusToggle->setStatusTip(QStringLiteral("Show or hide the status bar"));
  statusToggle->setToolTip(QStringLiteral("Toggle StatusBar"));
  actions_.insert(kViewStatusBar, statusToggle);
  connect(statusToggle, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
  // "&About" on the menu bar itself, as text (the toolbar's About carries the icon).
  QAction* about = menuBar()->addAction(QStringLiteral("&About"));
  about->setObjectName(QStringLiteral("menuAbout"));
  // The tips are copied from kAbout, so createActions must already have run.
  about->setStatusTip(action(kAbout)->statusTip());
  about->setToolTip(action(kAbout)->toolTip());
  connect(about, &QAction::triggered, this, &CMainFrame::OnAppAbout);
}

void CMainFrame::createToolBar() {
  toolBar_ = new QToolBar(QStringLiteral("Standard"), this);
  toolBar_->setObjectName(QStringLiteral("AFX_IDW_TOOLBAR"));
  toolBar_->setIconSize(QSize(16, 15));
  toolBar_->setMovable(true);
  for (Command id : {kClearAll, kFileSave, kCut, kCopy, kPaste, kDebugStart, kDebugPause, kInsertSeparator})
    toolBar_->addAction(action(id));
  toolBar_->addSeparator();
  for (Command id : {kBoardActive, kBoardClose, kBoardSendCommand, kBoardHardwareReset}) toolBar_->addAction(action(id));
  toolBar_->addSeparator();
  toolBar_->addAction(action(kPrint));
  toolBar_->addAction(action(kAbout));
  addToolBar(Qt::TopToolBarArea, toolBar_);
  QAction* toggle = action(kViewToolbar);
  connect(toggle, &QAction::toggled, toolBar_, &QToolBar::setVisible);
  // Reads isHidden rather than the signal's flag, so the check mark follows an explicit hide, not
  // a toolbar that is merely not shown while the window is minimised.
  connect(toolBar_, &QToolBar::visibilityChanged, toggle, [toggle, this](bool) { toggle->setChecked(!toolBar_->isHidden()); });
}

void CMainFrame::createStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("AFX_IDW_STATUS_BAR"));
  bar->setSizeGripEnabled(false);
  readyPane_ = new QLabel(QStringLiteral("Ready"), bar);
  readyPane_->setObjectName(QStringLiteral("ID_SEPARATOR"));
  boardPane_ = new QLabel(QString::fromLatin1(text::kNoBoard), bar);
  boardPane_->setObjectName(QStringLiteral("ID_INDICATOR_BOARD"));
  boardPane_->setToolTip(QStringLiteral("Show board status"));
  boardPane_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // With Ignored size policies the texts never widen the bar; OnSize sets the panes' widths
  // instead.
  for (QLabel* pane : {readyPane_, boardPane_}) pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bar->addWidget(readyPane_, 2);
  bar->addPermanentWidget(boardPane_, 1);
  // The first OnSize runs once both panes exist; resizeEvent repeats it for every later size.
  OnSize(width());
}

// Pane 1 shows "NO board is active" or "Active : Board No. %d (%s)" with a switch number of 0 to
// 15 (two digits are the widest) and one of the three models: the width of its longest text, with
// the pane's frame.
int CMainFrame::boardPaneNeed() const {
  const QFontMetrics fm = boardPane_->fontMetrics();
  int widest = fm.horizontalAdvance(QString::fromLatin1(text::kNoBoard));
  // Switch numbers 10 and 15 are both measured because digits can differ in width in a
  // proportional font.
  for (Edition e : kEditions)
    for (unsigned switchNo : {10u, 15u})
      widest = std::max(widest, fm.horizontalAdvance(QString::fromStdString(text::boardActive(switchNo, modelText(e)))));
  // The frame and the margin are counted on both sides of the text.
  return widest + 2 * (boardPane_->frameWidth() + boardPane_->margin());
}

void CMainFrame::OnSize(int w) {
  // Once the status bar exists: pane 0 gets 2W/3 and pane 1 W/3 of the client width W, and no
  // pane stretches beyond that; pane 1 never gets less than its longest text, taken from pane 0.
  if (!boardPane_) {
    // Before the panes exist, only the widths are recorded: at W = 640 they are 426 and 213.
    paneWidths_ = {2 * w / 3, w / 3};
    return;
  }
  // At W = 600, W/3 is 200; if the longest text needs 230, the board pane takes 230 and the ready
  // pane 370, below its cap of 400.
  const int board = std::max(w / 3, boardPaneNeed());
  // When the board pane needs more than W, for example 230 at W = 200, the clamp gives the ready
  // pane 0 instead of a negative width.
  paneWidths_ = {std::clamp(w - board, 0, 2 * w / 3), board};
  readyPane_->setMaximumWidth(paneWidths_.first);
  boardPane_->setMinimumWidth(board);
  // Equal minimum and maximum pin the board pane at exactly its share.
  boardPane_->setMaximumWidth(board);
}

// Started alone, the window would open in the screen's top-left corner, over the menu bar of
// Korvane, which opens in the middle of the screen. Its first place is the bottom-left corner of
// the work area instead, where its own menu bar stays clear of Korvane too. A -geometry on the
// command line still wins.
void CMainFrame::moveToFirstPosition() {
  const QScreen* shownOn = screen();
  // Without a screen there is no work area, and the window stays where the system puts it.
  if (!shownOn) return;
  const QRect area = shownOn->availableGeometry();
  winId();  // the frame is known, where the platform can tell it before the window is shown
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  // The frame's bottom edge lands on the work area's bottom: with the area from 0 to 1079, a
  // height of 480 and frame margins of 30 and 5, y = 1080 − 515 = 565; max keeps the top inside
  // the area when the window is taller.
  move(area.left(), std::max(area.top(), area.bottom() + 1 - (height() + frame.top() + frame.bottom())));
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  // The base handler runs first, so width() already holds the new size.
  QMainWindow::resizeEvent(event);
  OnSize(width());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // DestroyWindow runs first, so a held board is closed, with its message, before the document is
  // asked about saving.
  DestroyWindow();
  if (document_->SaveModified()) event->accept();  // the log is never offered for saving
}

void CMainFrame::DestroyWindow() {
  // "Board is closed!" and the board given back, without the pane update.
  if (board_.held())
    board_.closeSequence([this] { prompter_.message(this, QString::fromLatin1(text::kBoardClosed), monitorTitle()); });
  // Nothing is held after the sequence, so the enabled states of the board commands are refreshed
  // to match.
  updateCommands();
}

void CMainFrame::updateCommands() {
  OnUpdateDebugging();
  OnUpdatePauseToDebug();
  OnUpdateActiveBoard();
  OnUpdateBoardCommands();
}

QString CMainFrame::readyPaneText() const { return readyPane_->text(); }

void CMainFrame::OnAppAbout() {
  // A fresh dialog each time; exec keeps the event loop running, so incoming messages are still
  // served while it is open.
  CMonitorAboutDlg dialog(this);
  dialog.exec();
}

}  // namespace monitor
