/*
 * Runs the firmware update dialog, but only when at least one card of the counted series is
 * present. Before the dialog opens, cyclic sending ends, each port's reception flag is saved and
 * an open board is stopped. Afterwards, a board still marked open gets its port tabs rebuilt, its
 * reception flags restored and its worker threads started again. Otherwise every port page, grid
 * and input field is emptied, and the title shows that no board is used.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTableWidget>
#include <array>

#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/prompter.h"
#include "bus-utility/ui/update_dlg.h"

namespace korvane {

void CKorvaneDlg::OnUpdateFirmware() {
  ProgramState& s = state();
  if (s.tq500Count + s.wzl500Count + s.hrb500Count == 0) {
    prompter().messageBox(this, QStringLiteral("Can't find any VARN-TQ500 or QEL-TQ500 series card!"),
                          QStringLiteral("Information"), MsgIcon::Information);
    return;
  }
  std::array<uint8_t, kMaxPorts> savedRxRunning{};
  for (int p = 0; p < kMaxPorts; ++p) savedRxRunning[p] = s.rxRunning[p];
  endCyclicSending();
  if (s.boardOpen) StopBoard(openBoardNo());

  {
    CUpdate dlg(this);
    dlg.OnInitDialog();
    // OnInitDialog may end the dialog by itself, in which case no modal loop runs.
    if (!dlg.ended()) prompter().runModal(&dlg);
    if (!dlg.ended()) dlg.OnCancel();  // the card is given back however the run ended
  }

  if (s.boardOpen) {
    {
      // The page shown stays: the new tabs select the current port again without a tab click.
      const QSignalBlocker block(tabControl);
      while (tabControl->count() > 0) tabControl->removeTab(0);
      const BoardEntry& entry = s.boardTable[s.selectedBoard];
      for (int p = 0; p < entry.portCount && p < kMaxPorts; ++p)
        tabControl->insertTab(p, QString::asprintf(" Port %d ", p + 1));
      const uint8_t shown = s.currentPort;
      // If the current port is beyond the new tab count, the selection stays as Qt set it.
      if (shown < tabControl->count()) tabControl->setCurrentIndex(shown);
    }
    bool anyEnabled = false;
    for (int p = 0; p < kMaxPorts; ++p) {
      s.rxRunning[p] = savedRxRunning[p];
      anyEnabled = anyEnabled || s.portEnabled[p];
    }
    if (anyEnabled) StartWorkerThreads();
    UpdateStatusBar();
    return;
  }
  {
    const QSignalBlocker block(tabControl);
    while (tabControl->count() > 0) tabControl->removeTab(0);
  }
  s.currentPort = 0;
  for (int p = 0; p < kMaxPorts; ++p) {
    sendLists[p]->setRowCount(0);
    grids[p]->Clear();
    grids[p]->SetTopRow(1);
    s.rxRowCount[p] = 0;
    s.portEnabled[p] = 0;
  }
  modeCombo->setEditText(QString());
  idEdit->clear();
  rtrCombo->setEditText(QString());
  dlenCombo->setEditText(QString());
  for (QLineEdit* e : dataEdits) e->clear();
  timerEdit->clear();
  // With every port now disabled, each call hides that port's page and clears its running rows.
  for (int p = 0; p < kMaxPorts; ++p) ShowPortPage(p);
  setWindowTitle(QStringLiteral("Korvane -- No board is used"));
  UpdateStatusBar();
}

}  // namespace korvane
