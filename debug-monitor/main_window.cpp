/*
 * A window that collects debug texts in a read-only log and lets the user take and release a
 * board, save the log and print it. The constructor builds the log view, then every command as an
 * action kept in actions_ under its command number, then menus, toolbar and status bar from those
 * actions. registerWindow attaches a platform::WindowReceiver whose poll descriptor drives a
 * QSocketNotifier, so each incoming message is served in Qt's event loop and passed to onCopyData.
 * That handler appends through appendToLog, which keeps endsWithCr_ and the line limit.
 * debugDisplayOn_ and board_ decide which actions updateCommands enables, so it runs after each
 * change to either.
 */
#include "debug-monitor/main_window.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QToolBar>
#include <QVBoxLayout>
#include <stdexcept>

#include "debug-monitor/board_dialogs.h"
#include "debug-monitor/debug_text.h"
#include "debug-monitor/prompter.h"
#include "debug-monitor/toolbar_icons.h"
#include "platform/window_channel.h"

namespace monitor {

namespace {

// One title for everything: the window title, the caption of every message box and the heading of
// the About box.
const QString kTitle = QString::fromLatin1(kMonitorTitle);

// The debug texts and files are bytes of the original's 8-bit code page: one character each.
QString fromBytes(const std::string& bytes) { return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())); }

// A modal box with the program icon, a title-and-version line, a description line and a single OK
// button.
class AboutDialog : public QDialog {
 public:
  explicit AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About ") + kTitle);
    setObjectName(QStringLiteral("IDD_MONITOR_ABOUT"));
    auto* icon = new QLabel(this);
    icon->setPixmap(programIcon().pixmap(32, 32));
    auto* lines = new QVBoxLayout;
    lines->addWidget(new QLabel(kTitle + QStringLiteral(" Version 1.0.0.1"), this));
    lines->addWidget(new QLabel(QStringLiteral("Debug texts of the TQ500 card family"), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(lines, 1);
    row->addWidget(buttons, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    // Taken after every child is in the layouts, so the hint covers all of them; the box then
    // cannot be resized.
    setFixedSize(sizeHint());
  }
};

}  // namespace

// Order matters: log_ must exist before createActions, because the Edit actions connect to it.
// createMenus and createToolBar fetch actions by command number, so createActions must run first.
// createToolBar also wires the View Toolbar action that only createMenus inserts.
MainWindow::MainWindow(Prompter& prompter, QWidget* parent) : QMainWindow(parent), prompter_(prompter) {
  setWindowTitle(kTitle);
  setWindowIcon(programIcon());
  setObjectName(QStringLiteral("CMainFrame"));

  // The view: read-only, word-wrapped, on white, no undo records.
  log_ = new QPlainTextEdit(this);
  log_->setObjectName(QStringLiteral("LogView"));
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // A run of text with no spaces is broken anywhere, so with the horizontal scroll bar off no text
  // is lost past the right edge.
  log_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // No undo stack grows while thousands of texts are appended, which also leaves Undo with nothing
  // to undo.
  log_->setUndoRedoEnabled(false);
  log_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Base is set in all three colour groups, so the log stays white when the window is inactive or
  // disabled.
  QPalette palette = log_->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, QPalette::Base, Qt::white);
  log_->setPalette(palette);
  setCentralWidget(log_);

  createActions();
  createMenus();
  createToolBar();
  createStatusBar();
  // Made once and kept, so choices made in Print Setup and the print dialog carry over to later
  // prints and previews.
  printer_ = std::make_unique<QPrinter>();
  // Texts are shown from the start; only Pause to Debug stops them.
  debugDisplayOn_ = 1;
  resize(640, 480);
  // Initial state: Pause enabled and Debugging disabled; Active Board enabled and the other board
  // commands disabled, since no board is held yet.
  updateCommands();
}

MainWindow::~MainWindow() {
  // A board still held (the window destroyed without closing) is given back without a message.
  board_.closeSequence(nullptr);
  // The notifier goes first, so it stops watching the descriptor before the receiver that supplied
  // it is destroyed.
  delete notifier_;
  receiver_.reset();
}

// If the receiver's constructor throws, its message goes into *error (when error is non-null) and
// no notifier is made. The first callback argument is ignored, and onCopyData's result goes back
// as the message's result.
bool MainWindow::registerWindow(QString* error) {
  try {
    receiver_ = std::make_unique<platform::WindowReceiver>(
        kMonitorTitle, [this](uint32_t, std::span<const uint8_t> bytes) { return onCopyData(bytes); });
  } catch (const std::exception& e) {
    if (error) *error = QStringLiteral("Cannot register the window \"%1\": %2").arg(kTitle, QString::fromLocal8Bit(e.what()));
    return false;
  }
  // Each time the descriptor becomes readable, servePending handles the queued messages on the GUI
  // thread, so onCopyData never runs concurrently with the widgets. The notifier is parented to
  // this and also deleted in the destructor.
  notifier_ = new QSocketNotifier(receiver_->pollFd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { receiver_->servePending(); });
  return true;
}

// The object name carries the command number, for example kPrint gives "command57607". A second
// action with the same id replaces the first in actions_. A null prompt leaves both tips empty.
QAction* MainWindow::makeAction(Command id, const QString& text, const char* prompt) {
  auto* a = new QAction(text, this);
  a->setObjectName(QStringLiteral("command%1").arg(static_cast<int>(id)));
  if (prompt) {
    // Split at newlines: part 0 becomes the status tip and part 1 the tool tip. "Erase
    // everything\nErase All" gives status "Erase everything" and tool tip "Erase All"; any further
    // parts are ignored.
    const QStringList parts = QString::fromLatin1(prompt).split(QLatin1Char('\n'));
    a->setStatusTip(parts.value(0));
    if (parts.size() > 1) a->setToolTip(parts.value(1));
  }
  actions_.insert(id, a);
  addAction(a);  // its shortcut works anywhere in the window
  return a;
}

void MainWindow::createActions() {
  // File
  QAction* a = makeAction(kClearAll, QStringLiteral("&New\tCtrl+N"), "Erase everything\nErase All");
  a->setIcon(toolbarIcon(Glyph::New));
  connect(a, &QAction::triggered, this, &MainWindow::onClearAll);
  // This action is on no menu or toolbar, but being added to the window lets Ctrl+N reach
  // onFileNew, which also drops path_.
  a = makeAction(kFileNew, QStringLiteral("New"), "Create a new document\nNew");
  a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  connect(a, &QAction::triggered, this, &MainWindow::onFileNew);
  a = makeAction(kFileOpen, QStringLiteral("Open"), "Open an existing document\nOpen");
  a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));  // no handler: does nothing
  a = makeAction(kFileSave, QStringLiteral("&Save\tCtrl+S"), "Save the active document\nSave");
  a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  a->setIcon(toolbarIcon(Glyph::Save));
  connect(a, &QAction::triggered, this, &MainWindow::onSave);
  a = makeAction(kFileSaveAs, QStringLiteral("Save &As..."), "Save the active document with a new name\nSave As");
  connect(a, &QAction::triggered, this, &MainWindow::onSaveAs);
  a = makeAction(kPrint, QStringLiteral("&Print...\tCtrl+P"), "Print the active document\nPrint");
  a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  a->setIcon(toolbarIcon(Glyph::Print));
  connect(a, &QAction::triggered, this, &MainWindow::onPrint);
  a = makeAction(kPrintPreview, QStringLiteral("Print Pre&view"), "Display full pages\nPrint Preview");
  connect(a, &QAction::triggered, this, &MainWindow::onPrintPreview);
  a = makeAction(kPrintSetup, QStringLiteral("P&rint Setup..."), "Change the printer and printing options\nPrint Setup");
  connect(a, &QAction::triggered, this, &MainWindow::onPrintSetup);
  a = makeAction(kExit, QStringLiteral("E&xit"), "Quit the application; prompts to save documents\nExit");
  // Exit goes through close(), so closeEvent runs its board close sequence.
  connect(a, &QAction::triggered, this, &QWidget::close);

  // Edit: the view's own handlers; the read-only log only lets Copy act.
  a = makeAction(kUndo, QStringLiteral("Undo"), "Undo the last action\nUndo");
  a->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)});
  connect(a, &QAction::triggered, log_, &QPlainTextEdit::undo);
  a = makeAction(kCut, QStringLiteral("Cu&t\tCtrl+X"), "Cut the selection and put it on the Clipboard\nCut");
  a->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)});
  a->setIcon(toolbarIcon(Glyph::Cut));
  connect(a, &QAction::triggered, log_, &QPlainTextEdit::cut);
  a = makeAction(kCopy, QStringLiteral("&Copy\tCtrl+C"), "Copy the selection and put it on the Clipboard\nCopy");
  a->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
  a->setIcon(toolbarIcon(Glyph::Copy));
  connect(a, &QAction::triggered, log_, &QPlainTextEdit::copy);
  a = makeAction(kPaste, QStringLiteral("&Paste\tCtrl+V"), "Insert Clipboard contents\nPaste");
  a->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)});
  a->setIcon(toolbarIcon(Glyph::Paste));
  connect(a, &QAction::triggered, log_, &QPlainTextEdit::paste);
  a = makeAction(kNextPane, QStringLiteral("Next Pane"), "Switch to the next window pane\nNext Pane");
  a->setShortcut(QKeySequence(Qt::Key_F6));  // no handler
  a = makeAction(kPrevPane, QStringLiteral("Previous Pane"), "Switch back to the previous window pane\nPrevious Pane");
  a->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));  // no handler

  // Board
  a = makeAction(kBoardActive, QStringLiteral("&Active Board"), "Active board\nActive board");
  a->setIcon(toolbarIcon(Glyph::Active));
  connect(a, &QAction::triggered, this, &MainWindow::onActiveBoard);
  a = makeAction(kBoardClose, QStringLiteral("&Close Board"), "Close board\nClose board");
  a->setIcon(toolbarIcon(Glyph::Close));
  connect(a, &QAction::triggered, this, &MainWindow::onCloseBoard);
  a = makeAction(kDebugStart, QStringLiteral("&Debugging"), "Start to receive debug information\nDebugging");
  a->setIcon(toolbarIcon(Glyph::Start));
  connect(a, &QAction::triggered, this, &MainWindow::onDebugging);
  a = makeAction(kDebugPause, QStringLiteral("&Pause to Debug"), "Pause to receive debug information\nPause to Debug");
  a->setIcon(toolbarIcon(Glyph::Pause));
  connect(a, &QAction::triggered, this, &MainWindow::onPauseToDebug);
  a = makeAction(kBoardSendCommand, QStringLiteral("&Send Command"), "Send commands to board\nSend commands");
  a->setIcon(toolbarIcon(Glyph::Send));
  connect(a, &QAction::triggered, this, &MainWindow::onSendCommand);
  a = makeAction(kBoardHardwareReset, QStringLiteral("Hardware Reset"), "Reset VARN-TQ500-D/T Hardware\nHardware Reset");
  a->setIcon(toolbarIcon(Glyph::Reset));
  connect(a, &QAction::triggered, this, &MainWindow::onHardwareReset);
  a = makeAction(kInsertSeparator, QStringLiteral("Separate content"), "Separate the content into two parts\nSeparate content");
  a->setIcon(toolbarIcon(Glyph::Separator));
  connect(a, &QAction::triggered, this, &MainWindow::onInsertSeparator);

  // About
  a = makeAction(kAbout, QStringLiteral("&About"), "Display program information, version number and copyright\nAbout");
  a->setIcon(toolbarIcon(Glyph::About));
  connect(a, &QAction::triggered, this, &MainWindow::onAbout);

  // A disabled action ignores its shortcut, so Ctrl+O, F6 and Shift+F6 are inert; updateCommands
  // never touches these three, so they stay off.
  for (Command id : {kFileOpen, kNextPane, kPrevPane}) actions_.value(id)->setEnabled(false);
}

void MainWindow::createMenus() {
  // The File menu opens with kClearAll under the title New; kFileNew and kFileOpen appear on no
  // menu.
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
  // Not made through makeAction, so it has no object name. It is stored under kViewToolbar so
  // createToolBar can find it and connect it to the toolbar's visibility.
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
  // The status bar toggle is wired here directly; unlike the toolbar, nothing syncs the check back
  // from the bar.
  connect(statusToggle, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
  // "&About" on the menu bar itself, as text (the toolbar's About carries the icon).
  QAction* about = menuBar()->addAction(QStringLiteral("&About"));
  about->setObjectName(QStringLiteral("menuAbout"));
  about->setStatusTip(action(kAbout)->statusTip());
  about->setToolTip(action(kAbout)->toolTip());
  connect(about, &QAction::triggered, this, &MainWindow::onAbout);
}

void MainWindow::createToolBar() {
  toolBar_ = new QToolBar(QStringLiteral("Standard"), this);
  toolBar_->setObjectName(QStringLiteral("AFX_IDW_TOOLBAR"));
  // Icons are drawn at 16 by 15 pixels.
  toolBar_->setIconSize(QSize(16, 15));
  toolBar_->setMovable(true);
  // Three groups split by separators: file and edit with the debug controls, the board commands,
  // then Print and About.
  for (Command id : {kClearAll, kFileSave, kCut, kCopy, kPaste, kDebugStart, kDebugPause, kInsertSeparator})
    toolBar_->addAction(action(id));
  toolBar_->addSeparator();
  for (Command id : {kBoardActive, kBoardClose, kBoardSendCommand, kBoardHardwareReset}) toolBar_->addAction(action(id));
  toolBar_->addSeparator();
  toolBar_->addAction(action(kPrint));
  toolBar_->addAction(action(kAbout));
  addToolBar(Qt::TopToolBarArea, toolBar_);
  QAction* toggle = action(kViewToolbar);
  // Two-way sync, with no loop: setChecked to the same value emits no toggled signal.
  connect(toggle, &QAction::toggled, toolBar_, &QToolBar::setVisible);
  // isHidden is read instead of the signal's argument, so the check follows only an explicit hide,
  // not the whole window being hidden or minimized.
  connect(toolBar_, &QToolBar::visibilityChanged, toggle, [toggle, this](bool) { toggle->setChecked(!toolBar_->isHidden()); });
}

void MainWindow::createStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("AFX_IDW_STATUS_BAR"));
  // No size grip.
  bar->setSizeGripEnabled(false);
  readyPane_ = new QLabel(QStringLiteral("Ready"), bar);
  readyPane_->setObjectName(QStringLiteral("ID_SEPARATOR"));
  boardPane_ = new QLabel(QString::fromLatin1(text::kNoBoard), bar);
  boardPane_->setObjectName(QStringLiteral("ID_INDICATOR_BOARD"));
  boardPane_->setToolTip(QStringLiteral("Show board status"));
  boardPane_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // An Ignored horizontal policy keeps the label text from pushing the panes wider; widths come
  // from the stretch factors and the maxima set in setPaneWidths.
  for (QLabel* pane : {readyPane_, boardPane_}) pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The stretch factors 2 and 1 match the 2:1 split; the board pane is permanent, so it sits at
  // the right and status tips do not cover it.
  bar->addWidget(readyPane_, 2);
  bar->addPermanentWidget(boardPane_, 1);
  // Computed at the present width; resizeEvent recomputes it once the window gets its real size.
  setPaneWidths();
}

void MainWindow::setPaneWidths() {
  // Pane 0 gets 2W/3 and pane 1 W/3 of the client width W; no pane stretches beyond that.
  const int w = width();
  // Integer division truncates: W = 640 gives 426 and 213, a pixel short of W in total.
  paneWidths_ = {2 * w / 3, w / 3};
  if (readyPane_) readyPane_->setMaximumWidth(paneWidths_.first);
  if (boardPane_) boardPane_->setMaximumWidth(paneWidths_.second);
}

// The base class runs first, so width() already reports the new size.
void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  setPaneWidths();
}

QString MainWindow::boardPaneText() const { return boardPane_->text(); }
QString MainWindow::readyPaneText() const { return readyPane_->text(); }
QString MainWindow::logText() const { return log_->toPlainText(); }

// Because wrapping follows the view's width, the same text can count more lines in a narrow
// window, and reach the limit sooner.
std::size_t MainWindow::logLineCount() const {
  // As the edit control counts them: every line of every block, wrapped lines included.
  std::size_t lines = 0;
  for (QTextBlock block = log_->document()->begin(); block.isValid(); block = block.next()) {
    // A block with no layout yet, or with zero laid-out lines, still counts as one. Three blocks
    // where the middle one wraps to three lines give 1 + 3 + 1 = 5.
    const int laidOut = block.layout() ? block.layout()->lineCount() : 0;
    lines += laidOut > 0 ? static_cast<std::size_t>(laidOut) : 1;
  }
  return lines;
}

void MainWindow::appendToLog(const QString& text) {
  // The caret to the end, scrolled into view, the text in place of the empty selection.
  log_->moveCursor(QTextCursor::End);
  log_->ensureCursorVisible();
  // A CR that ended the previous text and an LF that starts this one are one line break, as in
  // the edit control's text (the editor here makes a line of either alone).
  QString rest = text;
  // Example: after "abc\r", the text "\ndef" is inserted as "def", so the pair makes a single
  // break.
  if (endsWithCr_ && rest.startsWith(QLatin1Char('\n'))) rest.remove(0, 1);
  // Taken from the original text, not rest. An empty text leaves the flag unchanged, and a lone
  // "\n" after a CR inserts nothing but clears it.
  if (!text.isEmpty()) endsWithCr_ = text.endsWith(QLatin1Char('\r'));
  log_->insertPlainText(rest);
  // Past the limit the whole log is cleared, not trimmed, and the text just added goes with it.
  if (exceedsLineLimit(logLineCount())) clearLog();
}

// The flag is reset with the text, so an LF at the start of the next text is kept as a line break.
void MainWindow::clearLog() {
  log_->clear();
  endsWithCr_ = false;
}

// Every path returns 0 to the sender. takeDebugText decides between refusing (nullopt), an empty
// text (dropped) and a text to show, mapped one byte to one character.
intptr_t MainWindow::onCopyData(std::span<const uint8_t> bytes) {
  if (debugDisplayOn_ == 0) return 0;  // paused: the text is lost
  std::optional<std::string> text = takeDebugText(bytes);
  if (!text) return 0;  // longer than 100 characters: refused
  if (!text->empty()) appendToLog(fromBytes(*text));
  return 0;
}

// Goes through appendToLog, so the CR/LF merge and the line limit apply to it too; the separator
// is inserted even while paused.
void MainWindow::onInsertSeparator() { appendToLog(fromBytes(separatorText())); }

// Each switch is followed by updateCommands, so Debugging and Pause always stand opposite.
void MainWindow::onDebugging() {
  debugDisplayOn_ = 1;
  updateCommands();
}

void MainWindow::onPauseToDebug() {
  debugDisplayOn_ = 0;
  updateCommands();
}

// Enablement is derived only from debugDisplayOn_ and board_.held(): exactly one of Debugging and
// Pause is on, and Active Board is on exactly when the three board commands are off.
void MainWindow::updateCommands() {
  action(kDebugStart)->setEnabled(debugDisplayOn_ == 0);
  action(kDebugPause)->setEnabled(debugDisplayOn_ != 0);
  const bool held = board_.held();
  action(kBoardActive)->setEnabled(!held);
  for (Command id : {kBoardClose, kBoardSendCommand, kBoardHardwareReset}) action(id)->setEnabled(held);
}

void MainWindow::showBoardPane() { boardPane_->setText(QString::fromStdString(board_.statusText())); }

// Does nothing while a board is held. The modal dialog may take one, and only then is the pane
// refreshed; the commands are refreshed either way.
void MainWindow::onActiveBoard() {
  if (board_.held()) return;
  ActiveBoardDialog dialog(board_, prompter_, this);
  dialog.run();
  if (board_.held()) showBoardPane();
  updateCommands();
}

// The callback given to closeSequence puts up the closed message; the pane and the commands are
// refreshed afterwards in every case.
void MainWindow::onCloseBoard() {
  board_.closeSequence([this] {
    prompter_.message(this, QString::fromLatin1(text::kBoardClosed), kTitle);
  });
  showBoardPane();
  updateCommands();
}

void MainWindow::onSendCommand() {
  if (!board_.held()) return;
  SendCommandDialog dialog(board_, prompter_, this);
  dialog.exec();
}

// A zero result is success and stays silent; any other 16-bit value is shown through resetFailed
// under the error caption.
void MainWindow::onHardwareReset() {
  if (!board_.held()) return;
  const uint16_t result = board_.hardwareReset();
  if (result != 0)
    prompter_.message(this, QString::fromStdString(text::resetFailed(result)), QString::fromLatin1(text::kError));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The close sequence at exit: "Board is closed!" and the board given back, no pane update.
  if (board_.held())
    board_.closeSequence([this] { prompter_.message(this, QString::fromLatin1(text::kBoardClosed), kTitle); });
  // The commands are refreshed even when no board was held; the pane is left as it was.
  updateCommands();
  event->accept();  // the log is never offered for saving
}

// Only the text is cleared; path_ is kept, so a later Save still writes to the same file, unlike
// onFileNew.
void MainWindow::onClearAll() { clearLog(); }

void MainWindow::onFileNew() {
  // A new document: the log emptied, no file name, no question.
  path_.clear();
  clearLog();
}

// On an open failure it returns false with the log and path_ untouched. Otherwise the whole file
// replaces the log, one character per byte, and the title stays the program's.
bool MainWindow::openDocument(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  log_->setPlainText(QString::fromLatin1(bytes));
  // Taken from the last byte, so a next text that starts with LF joins a CR that ended the file.
  endsWithCr_ = bytes.endsWith('\r');
  path_ = path;
  setWindowTitle(kTitle);
  return true;
}

// The file is opened with truncation before anything is written.
bool MainWindow::saveDocument(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // The log as the edit control holds it: lines end in CR LF, one byte per character.
  QString text = log_->toPlainText();
  // Example: "a\nb" becomes "a\r\nb", four bytes.
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  // Characters outside Latin-1 become '?', so each character is written as exactly one byte.
  const QByteArray bytes = text.toLatin1();
  // True only if every byte was written and the flush succeeded.
  return file.write(bytes) == bytes.size() && file.flush();
}

// A log that has never been saved goes to Save As. Otherwise it is written to path_, and a failure
// only brings a warning; path_ is kept.
void MainWindow::onSave() {
  if (path_.isEmpty()) {
    onSaveAs();
    return;
  }
  if (!saveDocument(path_))
    prompter_.message(this, QStringLiteral("Failed to save document."), kTitle, PromptIcon::Warning);
}

// The dialog proposes path_, or "Untitled" when there is none. An empty answer means cancelled and
// nothing is written.
void MainWindow::onSaveAs() {
  const QString path = prompter_.saveFileName(this, QStringLiteral("Save As"),
                                              path_.isEmpty() ? QStringLiteral("Untitled") : path_);
  if (path.isEmpty()) return;
  if (!saveDocument(path)) {
    prompter_.message(this, QStringLiteral("Failed to save document."), kTitle, PromptIcon::Warning);
    return;
  }
  // Taken only after a successful write, so a failed Save As keeps the earlier path.
  path_ = path;
  setWindowTitle(kTitle);  // never the document's name
}

// With a selection in the log, the dialog offers printing just that selection; cancelling prints
// nothing.
void MainWindow::onPrint() {
  QPrintDialog dialog(printer_.get(), this);
  if (log_->textCursor().hasSelection()) dialog.setOption(QAbstractPrintDialog::PrintSelection);
  if (dialog.exec() == QDialog::Accepted) log_->print(printer_.get());
}

// Each time the preview needs pages, paintRequested has the log print into the preview's printer.
void MainWindow::onPrintPreview() {
  QPrintPreviewDialog preview(printer_.get(), this);
  connect(&preview, &QPrintPreviewDialog::paintRequested, log_, &QPlainTextEdit::print);
  // The profile's "PreviewPages": one page or two side by side, as the preview was left.
  auto* pages = preview.findChild<QPrintPreviewWidget*>();
  if (pages && previewPages_ == 2) pages->setViewMode(QPrintPreviewWidget::FacingPagesView);
  preview.exec();
  // If no preview widget was found, the mode is neither applied nor recorded, and previewPages_
  // keeps its value.
  if (pages) previewPages_ = pages->viewMode() == QPrintPreviewWidget::FacingPagesView ? 2 : 1;
}

// Page settings go into the shared printer_, which later prints and previews reuse.
void MainWindow::onPrintSetup() {
  QPageSetupDialog dialog(printer_.get(), this);
  dialog.exec();
}

// A modal dialog.
void MainWindow::onAbout() {
  AboutDialog dialog(this);
  dialog.exec();
}

}  // namespace monitor
