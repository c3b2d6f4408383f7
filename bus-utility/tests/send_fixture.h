// A main dialog with a board set open directly (as an opening would leave it), the edit row
// filled by the program, and the cyclic-send threads run by the test itself.
#pragma once
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus-utility/core/cyclic_send_thread.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/model_table.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/worker_wake.h"
#include "bus-utility/ui/combo_box.h"
#include "bus-utility/ui/edit_row.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "support/scripted_prompter.h"

namespace korvane::test {

// The cyclic-send threads of some ports; stopped and joined at the end.
class CyclicThreads {
 public:
  CyclicThreads(std::vector<int> ports, CyclicErrorSink& sink) {
    state().workerStopRequest = false;
    for (int p : ports) threads_.emplace_back([p, &sink] { CyclicSendThreadProc(p, sink); });
  }
  ~CyclicThreads() {
    RequestWorkerStop();
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::vector<std::thread> threads_;
};

// Dispatches the dialog's events until `done` holds; false after the limit (seconds, not a
// speed requirement).
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class SendDialogTest : public ::testing::Test {
 public:
  struct Edit {
    int mode = 0;
    QString id;
    int rtr = 0;
    int dlen = 8;
    QStringList data;
    QString timer = QStringLiteral("0");
  };

 protected:
  void SetUp() override {
    resetToProgramStart(state());
    dlg_ = std::make_unique<CKorvaneDlg>();
    dlg_->connectEditRow();
    state().openConfigOnFirstPaint = 0;  // a shown dialog opens no configuration dialog
  }
  void TearDown() override {
    RequestWorkerStop();
    dlg_.reset();
  }

  // The board as an opening leaves it: bound, activated, every port enabled, port 0 shown.
  void openBoard(const std::string& model, uint8_t boardNo) {
    ProgramState& s = state();
    const ModelInfo* m = findModelByName(model);
    ASSERT_NE(m, nullptr);
    s.boardTable[0] = BoardEntry{model, boardNo, m->portCount};
    s.selectedBoard = 0;
    for (int p = 0; p < m->portCount; ++p) s.portEnabled[p] = 1;
    ASSERT_TRUE(m->family == ModelFamily::Card ? BindTq500Library() : BindKbxLibrary());
    ASSERT_EQ(bindings().ActiveBoard(boardNo), 0);
    s.boardOpen = 1;
    showPort(0);
  }

  void showPort(int port) {
    state().currentPort = static_cast<uint8_t>(port);
    for (int p = 0; p < kMaxPorts; ++p) dlg_->sendLists[p]->setVisible(p == port);
    dlg_->selectedRow = selectedListRow(dlg_->sendLists[port]);
  }

  void setEdit(const Edit& e) {
    selectItem(dlg_->modeCombo, e.mode);
    dlg_->idEdit->setText(e.id);
    selectItem(dlg_->rtrCombo, e.rtr);
    selectItem(dlg_->dlenCombo, e.dlen);
    for (int i = 0; i < 8; ++i)
      dlg_->dataEdits[i]->setText(i < e.data.size() ? e.data[i] : QString());
    dlg_->timerEdit->setText(e.timer);
  }
  void add(const Edit& e) {
    setEdit(e);
    dlg_->OnAdd();
  }
  void select(int row) {
    const int p = state().currentPort;
    dlg_->sendLists[p]->selectRow(row);
    dlg_->OnSendListClick(p, row);
  }
  QString cell(int row, int column, int port = -1) const {
    const QTableWidget* list = dlg_->sendLists[port < 0 ? state().currentPort.load() : port];
    const QTableWidgetItem* item = list->item(row, column);
    return item ? item->text() : QString();
  }
  QStringList rowTexts(int row, int port = -1) const {
    QStringList texts;
    for (int c = 0; c < 15; ++c) texts << cell(row, c, port);
    return texts;
  }

  ScriptedPrompter prompter_;
  std::unique_ptr<CKorvaneDlg> dlg_;
};

}  // namespace korvane::test
