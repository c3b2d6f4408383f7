/*
 * Builds the main dialog's controls, wires them to its handlers, and handles painting, the About,
 * Data Format and Software ID Mask menus, and the dialog's end. The constructor records the dialog
 * for theDlg, then createControls places the template's controls, then OnInitDialog adds the eight
 * ports' send lists, receive grids and Scrolling buttons at positions taken from those controls,
 * so that order is required. done and the destructor both call OnDestroy, which acts only once
 * because of destroyed_: it ends the 1 ms timer period and stops the open board. Posted private
 * events and the grids' mouse events are routed to handlers in the dialog's other files.
 */
#include "bus-utility/ui/korvane_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTimer>

#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/about_dlg.h"
#include "bus-utility/ui/combo_box.h"
#include "bus-utility/ui/data_format_dlg.h"
#include "bus-utility/ui/id_masker_dlg.h"
#include "bus-utility/ui/dialog_units.h"
#include "bus-utility/ui/enter_key.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/prompter.h"
#include "platform/clocks.h"

namespace korvane {

namespace {
// The single main dialog, set by the constructor and cleared by the destructor only while it still
// points at that dialog.
CKorvaneDlg* mainDialog = nullptr;

// Template 102, in dialog units.
constexpr double kDataLeft[8] = {190, 212.7, 235.4, 258.1, 280.9, 303.6, 326.3, 349};
constexpr double kDataWidth = 21;
// The seven action buttons share this x, width and height; only their y differs, from 53 down to
// 181.
constexpr double kButtonX = 395, kButtonW = 36, kButtonH = 19;
}  // namespace

CKorvaneDlg* theDlg() { return mainDialog; }

CKorvaneDlg::CKorvaneDlg(QWidget* parent) : QDialog(parent) {
  // Set before any control exists, so theDlg already returns this dialog during createControls and
  // OnInitDialog.
  mainDialog = this;
  setWindowTitle(QStringLiteral("Korvane"));
  createControls();
  // OnInitDialog reads the geometry createControls gave the template's controls, so it must run
  // second.
  OnInitDialog();
}

CKorvaneDlg::~CKorvaneDlg() {
  // Does nothing if done has already run OnDestroy, because destroyed_ is then set.
  OnDestroy();
  // Only now that no handler of the dialog can run any more.
  FreeBoundLibraries();
  // A second CKorvaneDlg would have overwritten mainDialog; clearing only on a match keeps that
  // newer pointer.
  if (mainDialog == this) mainDialog = nullptr;
}

// The controls of the template, placed at their dialog-unit positions below the menu bar.
void CKorvaneDlg::createControls() {
  // Converts the template's dialog units to pixels from the dialog's font; every place call below
  // goes through it.
  const DialogUnits du(font());
  menuBar = new QMenuBar(this);
  QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("Load Configuration"), this, [this] { OnLoadConfiguration(); });
  file->addAction(QStringLiteral("Save Configuration"), this, [this] { OnSaveConfiguration(); });
  file->addAction(QStringLiteral("Save Reception List"), this, [this] { OnSaveReceptionList(); });
  file->addSeparator();
  file->addAction(QStringLiteral("Update Firmware"), this, [this] { OnUpdateFirmware(); });
  QMenu* config = menuBar->addMenu(QStringLiteral("&Configuration"));
  config->addAction(QStringLiteral("&Board Configuration"), this,
                    [this] { OnBoardConfiguration(); });
  config->addAction(QStringLiteral("&Data Format"), this, [this] { OnDataFormat(); });
  config->addAction(QStringLiteral("&Software ID Mask"), this, [this] { OnSoftwareIdMask(); });
  menuBar->addAction(QStringLiteral("&About"), this, [this] { OnAbout(); });
  // Template positions do not count the menu bar, so each control is moved down by its height: a
  // control at y 7 lands at du.y(7) plus top pixels.
  const int top = menuBar->sizeHint().height();
  auto place = [&](QWidget* w, double x, double y, double width, double height) {
    QRect r = du.rect(x, y, width, height);
    w->setGeometry(r.translated(0, top));
  };

  tabPane = new QFrame(this);
  tabPane->setFrameShape(QFrame::StyledPanel);
  // The pane starts 12 units lower and is 12 units shorter than the tab control's rectangle, so it
  // begins one unit above the bottom of the 13-unit tab bar.
  place(tabPane, 7, 7 + 12, 429, 221 - 12);
  tabControl = new QTabBar(this);
  // Tabs keep the width of their text instead of sharing the bar's whole width.
  tabControl->setExpanding(false);
  place(tabControl, 7, 7, 429, 13);

  const char* labelTexts[13] = {"Mode",  "ID(hex)", "RTR",   "Dlen",  "D0(h)",
                                "D1(h)", "D2(h)",   "D3(h)", "D4(h)", "D5(h)",
                                "D6(h)", "D7(h)",   "Timer(ms)"};
  const double labelX[13] = {12, 67, 123, 159, kDataLeft[0], kDataLeft[1], kDataLeft[2],
                             kDataLeft[3], kDataLeft[4], kDataLeft[5], kDataLeft[6],
                             kDataLeft[7], 395};
  const double labelW[13] = {52, 52, 33, 28, 24, 24, 24, 24, 24, 24, 24, 24, 34};
  // Entry i of labelTexts, labelX and labelW belong together; every label sits at y 24, just above
  // the edit row at y 34.
  for (int i = 0; i < 13; ++i) {
    labels[i] = new QLabel(QString::fromLatin1(labelTexts[i]), this);
    place(labels[i], labelX[i], 24, labelW[i], 10);
  }

  modeCombo = new QComboBox(this);
  modeCombo->setEditable(true);
  modeCombo->addItems({QStringLiteral("11-bit ID"), QStringLiteral("29-bit ID")});
  place(modeCombo, 12, 34, 52, 15);
  idEdit = new QLineEdit(this);
  idEdit->setAlignment(Qt::AlignLeft);
  place(idEdit, 67, 34, 52, 15);
  rtrCombo = new QComboBox(this);
  rtrCombo->setEditable(true);
  rtrCombo->addItems({QStringLiteral(" No "), QStringLiteral("Yes")});
  place(rtrCombo, 123, 34, 33, 15);
  dlenCombo = new QComboBox(this);
  dlenCombo->setEditable(true);
  // Nine items, " 0" to " 8": every data length a frame can have.
  for (int i = 0; i <= 8; ++i) dlenCombo->addItem(QStringLiteral(" %1").arg(i));
  place(dlenCombo, 159, 34, 28, 15);
  for (int i = 0; i < 8; ++i) {
    dataEdits[i] = new QLineEdit(this);
    dataEdits[i]->setAlignment(Qt::AlignCenter);
    place(dataEdits[i], kDataLeft[i], 34, kDataWidth, 15);
  }
  timerEdit = new QLineEdit(this);
  timerEdit->setAlignment(Qt::AlignCenter);
  place(timerEdit, 395, 34, 35, 15);

  auto button = [&](const char* text, double y) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    // With auto-default off, no button becomes the default, so Enter never presses one;
    // keyPressEvent also swallows Enter.
    b->setAutoDefault(false);
    place(b, kButtonX, y, kButtonW, kButtonH);
    return b;
  };
  addButton = button("Add", 53);
  modifyButton = button("Modify", 74);
  deleteButton = button("Delete", 95);
  sendButton = button("Send", 116);
  rxPauseButton = button("Rx Pause", 139);
  clearButton = button("Clear", 160);
  gotoLastButton = button("Goto Last", 181);

  connect(addButton, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(modifyButton, &QPushButton::clicked, this, [this] { OnModify(); });
  connect(deleteButton, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(sendButton, &QPushButton::clicked, this, [this] { OnSend(); });
  connect(rxPauseButton, &QPushButton::clicked, this, [this] { OnRxPause(); });
  connect(clearButton, &QPushButton::clicked, this, [this] { OnClear(); });
  connect(gotoLastButton, &QPushButton::clicked, this, [this] { OnGotoLast(); });
  // The clicked index is ignored; OnTabClick reads the selection once the zero-delay timer fires.
  connect(tabControl, &QTabBar::tabBarClicked, this, [this](int) {
    // The click's own selection change lands first, as the tab control's NM_CLICK follows it.
    QTimer::singleShot(0, this, [this] { OnTabClick(); });
  });

  // The status bar is created only in OnInitDialog, so a temporary one gives its height here, plus
  // 4 pixels, for the fixed size.
  const int statusHeight = QStatusBar().sizeHint().height() + 4;
  setFixedSize(du.x(443), top + du.y(244) + statusHeight);
}

bool CKorvaneDlg::OnInitDialog() {
  ProgramState& s = state();
  // No board is open at start; Data Format and Software ID Mask only warn until Board
  // Configuration opens one.
  s.boardOpen = 0;
  // Run-time controls of the eight ports, placed relative to the template's controls.
  const QRect gotoLast = gotoLastButton->geometry();
  // The vertical space between Clear and Goto Last: Clear at 160 with height 19 ends at 179, and
  // Goto Last starts at 181.
  const int gap = gotoLast.top() - clearButton->geometry().bottom() - 1;
  QFont scrollFont(QStringLiteral("Times New Roman"));
  scrollFont.setPixelSize(15);
  for (int p = 0; p < 8; ++p) {
    auto* b = new QPushButton(QStringLiteral("Scrolling"), this);
    b->setCheckable(true);
    b->setAutoDefault(false);
    b->setFont(scrollFont);
    // Each Scrolling button goes that same gap below Goto Last; all eight share this rectangle and
    // start hidden.
    b->setGeometry(gotoLast.left(), gotoLast.bottom() + 1 + gap, gotoLast.width(),
                   gotoLast.height());
    b->setChecked(true);
    // Auto-scroll starts on for every port, mirrored into the shared state from the button.
    s.autoScroll[p] = b->isChecked() ? 1 : 0;
    b->raise();
    b->hide();
    connect(b, &QPushButton::clicked, this, [this, p] { OnAutoScrollCheck(p); });
    scrollButtons[p] = b;
  }
  // Each send list covers the edit row's width, from the Mode combo to the D7 edit, and the height
  // from Add down to Send, beside the buttons.
  const QRect listRect(QPoint(modeCombo->geometry().left(), addButton->geometry().top()),
                       QPoint(dataEdits[7]->geometry().right(), sendButton->geometry().bottom()));
  const int w = listRect.width();
  const char* headers[15] = {"No.", "Mode", "ID", "RTR", "Len", "D0", "D1", "D2",
                             "D3",  "D4",   "D5", "D6",  "D7",  "Timer", "Status"};
  const int widths[15] = {30, 55, 78, 35, 30, 30, 30, 30, 30, 30, 30, 30, 30, 45, 56};
  for (int p = 0; p < 8; ++p) {
    auto* list = new QTableWidget(0, 15, this);
    list->setObjectName(QStringLiteral("sendList%1").arg(p));
    list->setGeometry(listRect);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setShowGrid(true);
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 2);
    for (int c = 0; c < 15; ++c) {
      auto* item = new QTableWidgetItem(QString::fromLatin1(headers[c]));
      item->setTextAlignment(Qt::AlignCenter);  // and with it every cell of the column
      list->setHorizontalHeaderItem(c, item);
      // The fifteen widths add up to 569, so each column gets its share of the list's width; with
      // w 569, each column keeps exactly its listed width.
      list->setColumnWidth(c, w * widths[c] / 569);
    }
    list->raise();
    list->hide();
    connect(list, &QTableWidget::cellClicked, this,
            [this, p](int row, int) { OnSendListClick(p, row); });
    sendLists[p] = list;
  }
  // Each grid spans from Rx Pause down to the Scrolling buttons, under the send list, across the
  // same width.
  const QRect gridRect(QPoint(modeCombo->geometry().left(), rxPauseButton->geometry().top()),
                       QPoint(dataEdits[7]->geometry().right(),
                              scrollButtons[0]->geometry().bottom()));
  const int gridTwips[kGridColumns] = {600, 850, 1100, 500, 500, 400, 400, 400,
                                       400, 400, 400, 400, 400, 1400};
  for (int p = 0; p < 8; ++p) {
    auto* grid = new FlexGrid(this);
    grid->setObjectName(QStringLiteral("grid%1").arg(p));
    grid->setGeometry(gridRect);
    grid->raise();
    grid->SetCols(kGridColumns);
    grid->SetRows(kGridDataRows + 1);  // the header row and 20000 data rows
    for (int c = 0; c < kGridColumns; ++c) grid->SetColWidth(c, w * gridTwips[c] / 564);
    // The last column is left out and keeps the grid's default alignment.
    for (int c = 0; c < kGridColumns - 1; ++c)
      grid->SetColAlignment(c, FlexGrid::flexAlignCenterCenter);
    grid->hide();
    // The grid's events reach eventFilter, which passes them to handleGridMouse for this port.
    grid->installEventFilter(this);
    grids[p] = grid;
  }
  QFont editFont = font();
  // A 16-pixel character cell, as the edit row's font asks for, is a 13-pixel em.
  editFont.setPixelSize(13);
  editFont.setBold(true);
  for (QWidget* w2 : {static_cast<QWidget*>(modeCombo), static_cast<QWidget*>(idEdit),
                      static_cast<QWidget*>(rtrCombo), static_cast<QWidget*>(dlenCombo),
                      static_cast<QWidget*>(timerEdit)})
    w2->setFont(editFont);
  for (QLineEdit* e : dataEdits) {
    e->setFont(editFont);
    // Two hex digits per data byte.
    e->setMaxLength(2);
  }
  // Three hex digits hold an 11-bit identifier, whose largest value is 7FF.
  idEdit->setMaxLength(3);
  timerEdit->setMaxLength(5);
  // Must follow the bold font above, because it measures text in the Mode combo's own font.
  widenModeCombo();
  connectEditRow();

  statusBar = new QStatusBar(this);
  statusBar->setSizeGripEnabled(false);
  const char* paneTexts[5] = {"Board No.", "Port Info.", "Baud Rate", "Acceptance Code",
                              "Acceptance Mask"};
  const int paneWidths[5] = {100, 100, 100, 130, 130};
  for (int i = 0; i < 5; ++i) {
    statusPanes[i] = new QLabel(QString::fromLatin1(paneTexts[i]), statusBar);
    statusPanes[i]->setMinimumWidth(paneWidths[i]);
    statusPanes[i]->setFrameShape(QFrame::Panel);
    statusPanes[i]->setFrameShadow(QFrame::Sunken);
    // Stretch 1 on the two acceptance panes gives them any width left over.
    statusBar->addWidget(statusPanes[i], i >= 3 ? 1 : 0);
  }
  const int statusHeight = statusBar->sizeHint().height();
  // The bottom strip of the fixed-size dialog, which createControls reserved.
  statusBar->setGeometry(0, height() - statusHeight, width(), statusHeight);

  ShowPortPage(0);
  for (FlexGrid* g : grids) g->SetTopRow(1);
  while (tabControl->count() > 0) tabControl->removeTab(0);
  initForMainDialog(s);
  // -1: no send-list row is selected.
  selectedRow = -1;
  // Paired with timeEndPeriod(1) in OnDestroy.
  platform::timeBeginPeriod(1);
  return true;
}

// The platform's bold edit font is wider than the template's: the Mode combo box grows until
// "11-bit ID" shows whole, taking the room from the ID edit, which holds three characters.
void CKorvaneDlg::widenModeCombo() {
  const QFontMetrics fm(modeCombo->font());
  // The larger shortfall of the two mode texts decides how much the combo must grow.
  const int extra = std::max(comboShortfall(modeCombo, modeCombo->itemText(0)),
                             comboShortfall(modeCombo, modeCombo->itemText(1)));
  if (extra <= 0) return;
  QRect mode = modeCombo->geometry();
  QRect id = idEdit->geometry();
  // The ID edit keeps room for a whole 29-bit identifier.
  const int grow = std::min(extra, id.width() - fm.horizontalAdvance(QStringLiteral("1FFFFFFF")) -
                                       2 * fm.averageCharWidth());
  if (grow <= 0) return;
  mode.setWidth(mode.width() + grow);
  id.setLeft(id.left() + grow);
  modeCombo->setGeometry(mode);
  idEdit->setGeometry(id);
  // The ID label follows the edit's new left edge.
  labels[1]->move(id.left(), labels[1]->y());
}

void CKorvaneDlg::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  OnPaint();
}

void CKorvaneDlg::OnPaint() {
  ProgramState& s = state();
  if (s.openConfigOnFirstPaint) {
    // Cleared before the timer is set, so a later paint does not schedule the configuration again.
    s.openConfigOnFirstPaint = 0;
    // A modal run cannot start inside a paint; it starts as soon as the paint has ended.
    QTimer::singleShot(0, this, [this] {
      if (!destroyed_) OnBoardConfiguration();  // not once the program is ending
    });
  }
}

void CKorvaneDlg::OnSysCommand(int id) {
  // The low four bits are cleared before the comparison, so any id from 16 to 31 opens About.
  if ((id & ~0xF) == IDM_ABOUTBOX) OnAbout();
}

void CKorvaneDlg::OnAbout() {
  CAboutDlg about(this);
  prompter().runModal(&about);
}

void CKorvaneDlg::OnDataFormat() {
  // Needs an open board; without one, only a warning is shown.
  if (!state().boardOpen) {
    prompter().messageBox(this, QStringLiteral("Board is not active"), QStringLiteral("Warnning"),
                          MsgIcon::Warning);
    return;
  }
  runDataFormatDialog(this);
}

void CKorvaneDlg::OnSoftwareIdMask() {
  // Same rule as Data Format: no open board, only a warning.
  if (!state().boardOpen) {
    prompter().messageBox(this, QStringLiteral("Board is not active"), QStringLiteral("Warnning"),
                          MsgIcon::Warning);
    return;
  }
  runIdMaskerDialog(this);
}

void CKorvaneDlg::keyPressEvent(QKeyEvent* e) {
  if (isEnterKey(e)) return;  // OnOK is empty
  QDialog::keyPressEvent(e);
}

void CKorvaneDlg::done(int result) {
  // Escape and the close box stop the board here, before the dialog closes; the destructor's later
  // call then does nothing.
  OnDestroy();
  QDialog::done(result);
}

void CKorvaneDlg::OnDestroy() {
  // Makes OnDestroy idempotent across done and the destructor.
  if (destroyed_) return;
  destroyed_ = true;
  platform::timeEndPeriod(1);
  // openBoardNo is -1 when no board is selected, and StopBoard then has no board to close.
  StopBoard(openBoardNo());
}

bool CKorvaneDlg::event(QEvent* e) {
  // Both private event types are consumed here; returning true keeps them from QDialog.
  if (e->type() == static_cast<QEvent::Type>(WM_GRID_ROW) ||
      e->type() == static_cast<QEvent::Type>(WM_CYCLIC_STOPPED)) {
    if (e->type() == static_cast<QEvent::Type>(WM_CYCLIC_STOPPED)) dispatchCyclicStops();
    else dispatchGridRowEvent(e);
    return true;
  }
  return QDialog::event(e);
}

bool CKorvaneDlg::eventFilter(QObject* watched, QEvent* e) {
  // Only the eight grids' events go to handleGridMouse, whose result decides whether the event
  // stops; all others take the default path.
  for (int p = 0; p < 8; ++p)
    if (watched == grids[p]) return handleGridMouse(p, e);
  return QDialog::eventFilter(watched, e);
}

}  // namespace korvane
