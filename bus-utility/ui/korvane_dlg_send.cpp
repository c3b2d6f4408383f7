// Send, the start and stop of a row, the five cyclic slots per port, and the hand-over of a
// cyclic-send thread's stop.
#include <QPushButton>
#include <QTableWidget>
#include <deque>
#include <mutex>

#include "bus-utility/core/cyclic_send_thread.h"
#include "bus-utility/core/cyclic_slots.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/send_row.h"
#include "bus-utility/ui/edit_row.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/posted_message.h"
#include "bus-utility/ui/prompter.h"
#include "bus-utility/ui/report_list.h"

namespace korvane {

namespace {

bool openBoardIsCard() {
  const ProgramState& s = state();
  return s.selectedBoard < kMaxBoards && isCardModel(s.boardTable[s.selectedBoard].modelName);
}

uint8_t openBoardNumber() {
  const ProgramState& s = state();
  return s.selectedBoard < kMaxBoards ? s.boardTable[s.selectedBoard].boardNo : 0;
}

void setStatus(QTableWidget* list, int row, const QString& text) {
  if (row < 0 || row >= list->rowCount()) return;
  setCellText(list, row, kColStatus, text);
}

void warn(CKorvaneDlg* dlg, const QString& text) {
  prompter().messageBox(dlg, text, QStringLiteral("Warnning"), MsgIcon::Warning);
}

void error(CKorvaneDlg* dlg, const QString& text) {
  prompter().messageBox(dlg, text, QStringLiteral("Error"), MsgIcon::Error);
}

}  // namespace

// Hands the cyclic-send threads' stops to the dialog, in the order they came. The reports wait
// here, under a lock the race detector sees; the WM_CYCLIC_STOPPED posted for them carries
// nothing. A thread holds the lock only to append a report and the dialog only to take one, never
// while it shows a message, so a thread never waits for the user.
class CKorvaneDlg::CyclicStopPoster : public QObject, public CyclicErrorSink {
 public:
  explicit CyclicStopPoster(CKorvaneDlg* dlg) : QObject(dlg), dlg_(dlg) {}

  void post(const CyclicStopReport& report) override {
    bool announce = false;
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(report);
      announce = !announced_;
      announced_ = true;
    }
    if (announce) postPrivateMessage(dlg_, WM_CYCLIC_STOPPED);
  }

  // The oldest waiting report; false when none waits, and the next post announces itself again.
  bool next(CyclicStopReport& report) {
    std::lock_guard lock(mutex_);
    if (reports_.empty()) {
      announced_ = false;
      return false;
    }
    report = reports_.front();
    reports_.pop_front();
    return true;
  }

 private:
  CKorvaneDlg* dlg_;
  std::mutex mutex_;
  std::deque<CyclicStopReport> reports_;
  bool announced_ = false;  // a WM_CYCLIC_STOPPED is on its way or being handled
};

CyclicErrorSink& CKorvaneDlg::cyclicErrorSink() {
  // A child: freed with the dialog, after OnDestroy has ended the threads that post to it.
  if (!cyclicStopPoster_) cyclicStopPoster_ = new CyclicStopPoster(this);
  return *cyclicStopPoster_;
}

int CKorvaneDlg::activeSlotOfRow(int port, int row) const {
  if (port < 0 || port >= kMaxPorts) return -1;
  for (int j = 0; j < kCyclicSlotsPerPort; ++j) {
    const CyclicSlot& slot = state().cyclicSlots[port][j];
    if (slot.active && slot.row == row) return j;
  }
  return -1;
}

void CKorvaneDlg::OnSend() {
  ProgramState& s = state();
  const int p = s.currentPort;
  if (p >= kMaxPorts) return;
  QTableWidget* list = sendLists[p];
  const int row = selectedListRow(list);
  if (row < 0 || row >= kSendListRows) return;
  selectedRow = row;
  list->setFocus();
  if (s.rowRunning[p][row]) {
    stopRow(p, row);
    return;
  }
  LoadRowIntoFields(p, row);
  const EditRow edit = readEditRow(*this);
  const CanPacket frame = buildFrame(edit);
  const int32_t timer = timerValue(edit);
  if (timer != 0) {
    startRow(p, row, frame, timer);
    return;
  }
  const LibraryBindings& lib = bindings();
  if (!lib.SendMsg) return;
  const uint16_t result = lib.SendMsg(openBoardNumber(), static_cast<uint8_t>(p + 1), &frame);
  if (result != 0)
    warn(this, QStringLiteral("CAN send message error, error code = %1").arg(result));
}

bool CKorvaneDlg::startRow(int port, int row, const CanPacket& frame, int32_t timer) {
  ProgramState& s = state();
  const int j = FirstFreeSlot(port);
  if (j < 0) {
    warn(this, QStringLiteral("Each CAN port can't have more than 5 cyclic messages"));
    return false;
  }
  CyclicSlot& slot = s.cyclicSlots[port][j];
  if (openBoardIsCard()) {
    const LibraryBindings& lib = bindings();
    if (!lib.AddCyclicTxMsg || !lib.EnableCyclicTxMsg) return false;
    const uint8_t boardNo = openBoardNumber();
    uint16_t result = lib.AddCyclicTxMsg(boardNo, 1, frame.mode, frame.id, frame.rtr, frame.dlc,
                                         frame.data, cardPeriod(timer), 0, &s.cardCyclicHandle[j]);
    if (result == 0) result = lib.EnableCyclicTxMsg(boardNo, 1, s.cardCyclicHandle[j]);
    if (result != 0) {
      error(this, QStringLiteral("Cyclic transmission messages error"));
      return false;
    }
    slot.row = static_cast<uint8_t>(row);
    slot.active = 1;
  } else {
    TakeSoftwareSlot(port, j, static_cast<uint8_t>(row), softwarePeriodMs(timer), frame);
  }
  s.rowRunning[port][row] = 1;
  setStatus(sendLists[port], row, QStringLiteral("Running"));
  sendButton->setText(QStringLiteral("Pause"));
  return true;
}

bool CKorvaneDlg::stopRow(int port, int row) {
  const int j = activeSlotOfRow(port, row);
  if (j >= 0 && !releaseSlot(port, j)) return false;
  if (row >= 0 && row < kSendListRows) state().rowRunning[port][row] = 0;
  sendButton->setText(QStringLiteral("Send"));
  setStatus(sendLists[port], row, QString());
  return true;
}

bool CKorvaneDlg::releaseSlot(int port, int slotIndex) {
  ProgramState& s = state();
  CyclicSlot& slot = s.cyclicSlots[port][slotIndex];
  if (openBoardIsCard()) {
    const LibraryBindings& lib = bindings();
    const uint8_t boardNo = openBoardNumber();
    uint16_t result = lib.DisableCyclicTxMsg
                          ? lib.DisableCyclicTxMsg(boardNo, 1, s.cardCyclicHandle[slotIndex])
                          : 0;
    if (result == 0 && lib.DeleteCyclicTxMsg)
      result = lib.DeleteCyclicTxMsg(boardNo, 1, s.cardCyclicHandle[slotIndex]);
    if (result != 0) {
      error(this, QStringLiteral("Stop cyclic transmission messages error, Err = %1").arg(result));
      return false;
    }
    slot.active = 0;
    return true;
  }
  ReleaseSoftwareSlot(port, slotIndex);
  return true;
}

void CKorvaneDlg::endCyclicSending() {
  ProgramState& s = state();
  for (int p = 0; p < kMaxPorts; ++p) {
    ReleaseAllSoftwareSlots(p);
    for (const CyclicSlot& slot : s.cyclicSlots[p])
      if (QTableWidgetItem* cell = sendLists[p]->item(slot.row, kColStatus)) cell->setText(QString());
    for (auto& running : s.rowRunning[p]) running = 0;
  }
  sendButton->setText(QStringLiteral("Send"));
}

// One report at a time: a message box's own loop that brings a later WM_CYCLIC_STOPPED still
// leaves the reports in their order.
void CKorvaneDlg::dispatchCyclicStops() {
  CyclicStopReport r;
  while (cyclicStopPoster_ && cyclicStopPoster_->next(r)) OnCyclicStopped(r);
}

void CKorvaneDlg::OnCyclicStopped(const CyclicStopReport& r) {
  if (r.port < 0 || r.port >= kMaxPorts) return;
  warn(this, QStringLiteral("CAN send message error, error Code = %1").arg(r.result));
  ProgramState& s = state();
  for (int i = 0; i < r.rowCount; ++i) {
    const int row = r.rows[i];
    setStatus(sendLists[r.port], row, QString());
    if (row < kSendListRows) s.rowRunning[r.port][row] = 0;
  }
  if (r.port == s.currentPort) sendButton->setText(QStringLiteral("Send"));
}

}  // namespace korvane
