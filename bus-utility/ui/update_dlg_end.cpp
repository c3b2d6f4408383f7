#include <QString>

#include "bus-utility/core/firmware_update_state.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/board_opening.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/prompter.h"
#include "bus-utility/ui/update_dlg.h"

namespace korvane {

void CUpdate::reject() { OnCancel(); }

void CUpdate::OnCancel() {
  if (downloading_) {
    // Leaving would close the card the download still writes; it is taken up when it ends.
    cancelDeferred_ = true;
    return;
  }
  if (ended_) return;
  ProgramState& s = state();
  FirmwareUpdateState& u = updateState();
  if (s.boardOpen) {
    const uint8_t held = u.updSwitchNo[u.updCardIndex];
    bindings().Load_RunProgram(held);  // starts the stored firmware, ends loader mode
    if (CKorvaneDlg* dlg = theDlg()) dlg->StopBoard(held);
    s.boardOpen = 0;
  }
  if (u.updMainBoardWasOpen) reopenMainBoard();
  ended_ = true;
  done(QDialog::Rejected);
}

bool CUpdate::bindMainBoardLibrary() {
  const ProgramState& s = state();
  // Tested the other way round than in the configuration dialog: only a plain name binds the
  // outside library.
  const bool plain = s.selectedBoard < kMaxBoards && isPlainModel(s.boardTable[s.selectedBoard].modelName);
  if (plain ? BindKbxLibrary() : BindTq500Library()) return true;
  prompter().messageBox(this,
                        plain ? QStringLiteral("VARNKBX.dll is old version or damaged!")
                              : QStringLiteral("TQ500.dll is old version or damaged!"),
                        QStringLiteral("Error"), MsgIcon::Error);
  ApplyResetConfiguration();
  return false;
}

// The main board that was open before the dialog, with the live configuration.
void CUpdate::reopenMainBoard() {
  ProgramState& s = state();
  if (s.selectedBoard >= kMaxBoards || !bindMainBoardLibrary()) return;
  if (!StepActivate(this) || !StepPortSetup(this)) {
    Undo();
    return;
  }
  const BoardEntry& entry = s.boardTable[s.selectedBoard];
  if (isPlainModel(entry.modelName)) {
    if (!StepClockAndInterrupt(this)) Undo();
    return;
  }
  // A card's clock is set from the PC's local time once its firmware runs again.
  const uint16_t r = bindings().AdjustDateTime(entry.boardNo);
  if (r != 0) {
    prompter().messageBox(this, QString::asprintf("Adjust date and time error, error code = %d", r),
                          QStringLiteral("Warnning"), MsgIcon::Warning);
    Undo();
    return;
  }
  s.ticksPerSecond = 10000.0;
}

}  // namespace korvane
