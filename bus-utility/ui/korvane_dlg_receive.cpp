// The receive side of the main dialog: grid rows from the display thread, the port pages, the
// reception controls, the status bar and the mouse in a paused grid.
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QWheelEvent>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "bus-utility/core/display_thread.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/message_pump.h"
#include "bus-utility/ui/posted_message.h"
#include "bus-utility/ui/prompter.h"
#include "platform/clocks.h"

namespace korvane {

namespace {

// Rows of one port waiting for the dialog, at most: a grid's worth. A post beyond fails, and the
// display thread, asking for room first, leaves the port's frames in its ring meanwhile.
constexpr int kMaxWaitingRows = kGridDataRows;
constexpr int kGridRows = kGridDataRows + 1;  // header row and 20000 data rows

int openBoardNumber() {
  const ProgramState& s = state();
  return s.selectedBoard < kMaxBoards ? s.boardTable[s.selectedBoard].boardNo : 0;
}

bool portShownAndEnabled(uint8_t port) {
  return port < kMaxPorts && state().portEnabled[port];
}

int selectedListRow(QTableWidget* list) {
  const QModelIndexList rows = list->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

}  // namespace

// Takes the display thread's rows for the dialog, in order. One posted WM_GRID_ROW brings the
// dialog to every row waiting when it comes to it, so a busy user-interface thread handles rows in
// batches instead of falling behind by one event a row; rows that the dialog never takes are
// freed with it.
class CKorvaneDlg::RowPoster : public QObject, public GridRowSink {
 public:
  explicit RowPoster(CKorvaneDlg* dlg) : QObject(dlg), dlg_(dlg) {}

  bool post(GridRowUpdate* row) override {
    if (!row || row->port < 0 || row->port >= kMaxPorts) return false;
    std::atomic<int>& waiting = waiting_[row->port];
    bool announce = false;
    {
      std::lock_guard lock(mutex_);
      if (waiting.load(std::memory_order_relaxed) >= kMaxWaitingRows) return false;
      rows_.emplace_back(row);
      waiting.fetch_add(1, std::memory_order_relaxed);
      announce = !announced_;
      announced_ = true;
    }
    // One WM_GRID_ROW is on its way at a time, for all the rows that come until the dialog takes
    // them: far below the 10,000 posted messages a window's queue holds.
    if (announce) postPrivateMessage(dlg_, WM_GRID_ROW);
    return true;
  }

  bool hasRoom(int port) override {
    return port >= 0 && port < kMaxPorts &&
           waiting_[port].load(std::memory_order_relaxed) + 2 <= kMaxWaitingRows;
  }

  // Every row waiting, in the order posted; the display thread may go on.
  std::vector<std::unique_ptr<GridRowUpdate>> take() {
    std::vector<std::unique_ptr<GridRowUpdate>> rows;
    {
      std::lock_guard lock(mutex_);
      rows.swap(rows_);
      for (std::atomic<int>& waiting : waiting_) waiting.store(0, std::memory_order_relaxed);
      announced_ = false;
    }
    if (!rows.empty()) WakeDisplayThread();
    return rows;
  }

 private:
  CKorvaneDlg* dlg_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<GridRowUpdate>> rows_;
  std::array<std::atomic<int>, kMaxPorts> waiting_{};  // rows_ of each port
  bool announced_ = false;  // a WM_GRID_ROW is on its way
};

GridRowSink& CKorvaneDlg::gridRowSink() {
  if (!rowPoster_) rowPoster_ = new RowPoster(this);  // a child: freed with the dialog
  return *rowPoster_;
}

void CKorvaneDlg::dispatchGridRowEvent(QEvent*) {
  if (!rowPoster_) return;
  for (std::unique_ptr<GridRowUpdate>& row : rowPoster_->take()) OnGridRow(row.release());
}

void CKorvaneDlg::OnGridRow(GridRowUpdate* record) {
  std::unique_ptr<GridRowUpdate> row(record);
  if (!row) return;
  if (row->port < 0 || row->port > 7 || row->row < -1 || row->row > kGridDataRows) return;
  FlexGrid* grid = grids[row->port];
  if (!grid) return;
  if (row->row == -1) {
    grid->Clear();
    SetGridHeader(row->port);
    grid->SetTopRow(1);
    return;
  }
  for (int c = 0; c < kGridColumns; ++c) {
    row->cells[c][kCellBytes - 1] = '\0';
    grid->SetTextMatrix(row->row, c, row->cells[c].data());
  }
  ++rowsWritten[row->port];
  if (state().autoScroll[row->port].load(std::memory_order_relaxed))
    grid->SetTopRow(row->row > 5 ? row->row - 5 : 1);
}

void CKorvaneDlg::SetGridHeader(int port) {
  if (port < 0 || port >= kMaxPorts || !grids[port]) return;
  static const char* const headers[kGridColumns] = {
      "No.", "Mode", "ID", "RTR", "Len", "D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7",
      "Time Stamps(s)"};
  for (int c = 0; c < kGridColumns; ++c) grids[port]->SetTextMatrix(0, c, headers[c]);
}

// Pages ---------------------------------------------------------------------------------------

void CKorvaneDlg::OnTabClick() {
  ProgramState& s = state();
  const int chosen = tabControl->currentIndex();
  if (chosen < 0 || chosen >= kMaxPorts || chosen == s.currentPort) return;
  const uint8_t shown = s.currentPort;
  if (portShownAndEnabled(shown)) {
    sendLists[shown]->hide();
    grids[shown]->hide();
    scrollButtons[shown]->hide();
  }
  s.currentPort = static_cast<uint8_t>(chosen);
  ShowPortPage(chosen);
  if (s.portEnabled[chosen]) {
    selectedRow = selectedListRow(sendLists[chosen]);
    sendLists[chosen]->setFocus();
    LoadRowIntoFields(chosen, selectedRow);
    const bool running = selectedRow >= 0 && selectedRow < kSendListRows &&
                         s.rowRunning[chosen][selectedRow].load(std::memory_order_relaxed);
    sendButton->setText(running ? QStringLiteral("Pause") : QStringLiteral("Send"));
  }
  UpdateStatusBar();
}

void CKorvaneDlg::ShowPortPage(int port) {
  ProgramState& s = state();
  const bool enabled = port >= 0 && port < kMaxPorts && s.portEnabled[port];
  // One page at most: a page left from the board before would lie over this one.
  for (int other = 0; other < kMaxPorts; ++other) {
    if (other == port) continue;
    sendLists[other]->hide();
    grids[other]->hide();
    scrollButtons[other]->hide();
  }
  QWidget* shared[] = {addButton,   modifyButton, deleteButton, sendButton, clearButton,
                       gotoLastButton, rxPauseButton, idEdit,   timerEdit,  modeCombo,
                       rtrCombo,    dlenCombo};
  for (QLabel* l : labels) l->setVisible(enabled);
  for (QWidget* w : shared) w->setVisible(enabled);
  for (QLineEdit* e : dataEdits) e->setVisible(enabled);
  if (!enabled) {
    if (port >= 0 && port < kMaxPorts) {
      for (auto& running : s.rowRunning[port]) running = 0;
      sendLists[port]->hide();
      grids[port]->hide();
      scrollButtons[port]->hide();
    }
    update();
    return;
  }
  for (QComboBox* combo : {modeCombo, rtrCombo, dlenCombo}) combo->blockSignals(true);
  modeCombo->setCurrentIndex(0);
  rtrCombo->setCurrentIndex(0);
  dlenCombo->setCurrentIndex(8);
  for (QComboBox* combo : {modeCombo, rtrCombo, dlenCombo}) combo->blockSignals(false);
  sendLists[port]->show();
  grids[port]->show();
  scrollButtons[port]->show();
  showRxCaption();
  SetGridHeader(port);
  sendLists[port]->setFocus();
  const int row = selectedListRow(sendLists[port]);
  if (row < 0) return;
  selectedRow = row;
  const bool rowRunning =
      row < kSendListRows && s.rowRunning[port][row].load(std::memory_order_relaxed);
  sendButton->setText(rowRunning ? QStringLiteral("Pause") : QStringLiteral("Send"));
  update();
}

void CKorvaneDlg::showRxCaption() {
  const ProgramState& s = state();
  const uint8_t current = s.currentPort;
  const bool running = current < kMaxPorts && s.rxRunning[current].load(std::memory_order_relaxed);
  rxPauseButton->setText(running ? QStringLiteral("Rx Pause") : QStringLiteral("Rx Start"));
}

// Status bar ----------------------------------------------------------------------------------

void CKorvaneDlg::UpdateStatusBar() {
  const ProgramState& s = state();
  if (s.boardOpen && s.selectedBoard < kMaxBoards)
    statusPanes[0]->setText(QStringLiteral("Board No : %1").arg(s.boardTable[s.selectedBoard].boardNo));
  else
    statusPanes[0]->setText(QStringLiteral("Board No : Disable"));
  const uint8_t p = s.currentPort;
  if (!portShownAndEnabled(p)) {
    statusPanes[1]->setText(QStringLiteral("Port Status : Disable"));
    statusPanes[2]->setText(QStringLiteral("Baud Rate : Disable"));
    statusPanes[3]->setText(QStringLiteral("ACC Code : Disable"));
    statusPanes[4]->setText(QStringLiteral("ACC Mask : Disable"));
    return;
  }
  const PortConfig& config = s.portConfig[p];
  static const char* const baudTexts[9] = {
      nullptr,           "Baud Rate : 10 K",  "Baud Rate : 20 K",  "Baud Rate : 50 K",
      "Baud Rate : 125 K", "Baud Rate : 250 K", "Baud Rate : 500 K", "Baud Rate : 800 K",
      "Baud Rate : 1 M"};
  statusPanes[1]->setText(QStringLiteral("Port Status : Enable"));
  char text[64];
  if (config.baudIndex == 0 || config.baudIndex > 8) {  // above 8 the board takes BT0 and BT1 too
    std::snprintf(text, sizeof text, "User Define: %02X,%02X", config.bt0, config.bt1);
    statusPanes[2]->setText(QString::fromLatin1(text));
  } else if (config.baudIndex <= 8) {
    statusPanes[2]->setText(QString::fromLatin1(baudTexts[config.baudIndex]));
  }
  uint8_t bytes[8];  // code and mask in the record's byte order
  std::memcpy(bytes, &config, sizeof bytes);
  std::snprintf(text, sizeof text, "ACC Code : %02X,%02X,%02X,%02X", bytes[0], bytes[1], bytes[2],
                bytes[3]);
  statusPanes[3]->setText(QString::fromLatin1(text));
  std::snprintf(text, sizeof text, "ACC Mask : %02X,%02X,%02X,%02X", bytes[4], bytes[5], bytes[6],
                bytes[7]);
  statusPanes[4]->setText(QString::fromLatin1(text));
}

// Reception controls --------------------------------------------------------------------------

void CKorvaneDlg::OnRxPause() {
  ProgramState& s = state();
  const uint8_t p = s.currentPort;
  if (!portShownAndEnabled(p)) return;
  LibraryBindings& lib = bindings();
  const uint8_t boardNo = static_cast<uint8_t>(openBoardNumber());
  const uint8_t libPort = static_cast<uint8_t>(p + 1);
  const std::string model = s.selectedBoard < kMaxBoards ? s.boardTable[s.selectedBoard].modelName
                                                         : std::string();
  FlexGrid* grid = grids[p];
  if (s.rxRunning[p].load(std::memory_order_relaxed)) {
    s.rxRunning[p] = 0;
    pauseWithMessages();
    // What waits in the library now is dropped.
    if (lib.RxMsgCount && lib.ReceiveMsg) {
      const uint16_t count = lib.RxMsgCount(boardNo, libPort);
      CanPacket scratch{};
      for (uint16_t i = 0; i < count; ++i) lib.ReceiveMsg(boardNo, libPort, &scratch);
    }
    if (isPlainModel(model) && lib.DisableRxIrq) lib.DisableRxIrq(boardNo, libPort);
    else if (isCardModel(model) && lib.Reset) lib.Reset(boardNo, libPort);
    rxPauseButton->setText(QStringLiteral("Rx Start"));
    pauseWithMessages();
    grid->SetRows(static_cast<int>(s.rxRowCount[p].load(std::memory_order_relaxed)) + 1);
    return;
  }
  grid->SetRows(kGridRows);
  platform::sleepMs(1);
  dispatchPendingMessages();
  if (lib.ClearSoftBuffer) lib.ClearSoftBuffer(boardNo, libPort);
  platform::sleepMs(1);
  if (isPlainModel(model)) {
    if (lib.EnableRxIrq) lib.EnableRxIrq(boardNo, libPort);
  } else if (isCardModel(model)) {
    uint16_t result = lib.Init ? lib.Init(boardNo, libPort) : 0;
    if (result == 0 && lib.Config) result = lib.Config(boardNo, libPort, &s.portConfig[p]);
    if (result != 0) {
      prompter().messageBox(this, QStringLiteral("Re-Start error, error code = %1").arg(result),
                            QStringLiteral("Warnning"), MsgIcon::Warning);
      return;
    }
  }
  s.rxRunning[p] = 1;
  WakeDisplayThread();  // frames stored before the pause are shown now
  rxPauseButton->setText(QStringLiteral("Rx Pause"));
}

void CKorvaneDlg::OnClear() {
  ProgramState& s = state();
  const uint8_t p = s.currentPort;
  if (p >= kMaxPorts) return;
  if (s.portEnabled[p]) {
    s.clearRequest[p] = 1;  // the display thread empties the ring and the grid
    WakeDisplayThread();
    return;
  }
  grids[p]->Clear();
  SetGridHeader(p);
  grids[p]->SetTopRow(1);
  s.rxRowCount[p] = 0;
}

void CKorvaneDlg::OnGotoLast() {
  const ProgramState& s = state();
  const uint8_t p = s.currentPort;
  if (p >= kMaxPorts) return;
  const uint32_t rows = s.rxRowCount[p].load(std::memory_order_relaxed);
  grids[p]->SetTopRow(rows > 5 ? static_cast<int>(rows - 5) : 1);
}

void CKorvaneDlg::OnAutoScrollCheck(int) {
  ProgramState& s = state();
  const uint8_t p = s.currentPort;
  if (p >= kMaxPorts) return;
  s.autoScroll[p] = scrollButtons[p]->isChecked() ? 1 : 0;
}

// Grid mouse ----------------------------------------------------------------------------------

// Sorting on a double-click and wheel scrolling, in a paused grid only; the event then goes on
// to the grid as usual.
bool CKorvaneDlg::handleGridMouse(int port, QEvent* e) {
  const bool doubleClick = e->type() == QEvent::MouseButtonDblClick &&
                           static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
  const bool wheel = e->type() == QEvent::Wheel;
  if (!doubleClick && !wheel) return false;
  ProgramState& s = state();
  const uint8_t p = s.currentPort;
  if (p >= kMaxPorts || !grids[p] || port < 0 || port >= kMaxPorts) return false;
  QWidget* focus = QApplication::focusWidget();
  if (!focus || (focus != this && !isAncestorOf(focus))) return false;
  if (s.rxRunning[p].load(std::memory_order_relaxed)) return false;
  FlexGrid* shown = grids[p];
  if (doubleClick) {
    if (shown->Row() != shown->RowSel() && shown->Col() == shown->ColSel()) {
      const bool descending = s.gridSortDirection[p] == 0;
      shown->SetSort(descending ? FlexGrid::flexSortGenericDescending
                                : FlexGrid::flexSortGenericAscending);
      s.gridSortDirection[p] = descending ? 1 : 0;
    }
    return false;
  }
  const int delta = static_cast<QWheelEvent*>(e)->angleDelta().y();
  if (delta == 0) return false;  // a sideways turn is not this wheel
  FlexGrid* under = grids[port];
  int top = under->VScrollPos();
  if (delta < 0) {
    top += 3;
    const int limit = under->VScrollLimit();
    if (top > limit - 1) top = limit - 1;
  } else {
    top -= 3;
    if (top < 1) top = 1;
  }
  shown->SetTopRow(top);
  return false;
}

}  // namespace korvane
