/*
 * Opens the board selected in the program state by running four steps in order: library binding,
 * board activation, per-port set-up, and the clock and interrupt step. Each step reads the same
 * table entry through openingEntry. Each step reports its own failure in a message box owned by
 * the caller's widget and returns false, and RunBoardOpening stops at the first false. Only
 * activation sets the shared boardOpen flag, and Undo reads that flag to decide whether a board
 * must be stopped.
 */
#include "bus-utility/ui/board_opening.h"

#include <QString>

#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/prompter.h"

namespace korvane {

namespace {

// The entry being opened; null when none is selected (255 or out of the table).
const BoardEntry* openingEntry() {
  const ProgramState& s = state();
  if (s.selectedBoard >= kMaxBoards) return nullptr;
  return &s.boardTable[s.selectedBoard];
}

// `text` must hold exactly one %d. A failing step passes the library's return value, or 1 when
// there is no library call to make.
void warnCode(QWidget* owner, const char* text, uint16_t code) {
  prompter().messageBox(owner, QString::asprintf(text, static_cast<int>(code)),
                        QStringLiteral("Warnning"), MsgIcon::Warning);
}

}  // namespace

bool StepBind(QWidget* owner) {
  const BoardEntry* e = openingEntry();
  // Without an entry the model check is skipped and the plain library is bound.
  const bool card = e && isCardModel(e->modelName);
  const bool bound = card ? BindTq500Library() : BindKbxLibrary();
  if (bound) return true;
  prompter().messageBox(owner,
                        card ? QStringLiteral("TQ500.dll is old version or damaged!")
                             : QStringLiteral("VARNKBX.dll is old version or damaged!"),
                        QStringLiteral("Error"), MsgIcon::Error);
  ApplyResetConfiguration();
  return false;
}

bool StepActivate(QWidget* owner) {
  const BoardEntry* e = openingEntry();
  LibraryBindings& lib = bindings();
  // A missing entry or an unbound ActiveBoard is reported as code 1, because no library code
  // exists in that case.
  if (!e || !lib.ActiveBoard) {
    warnCode(owner, "Active board error, error code = %d", 1);
    return false;
  }
  const uint16_t r = lib.ActiveBoard(e->boardNo);
  if (r != 0) {
    warnCode(owner, "Active board error, error code = %d", r);
    return false;
  }
  // Set only here, so Undo stops a board only after activation has succeeded.
  state().boardOpen = 1;
  return true;
}

bool StepPortSetup(QWidget* owner) {
  const BoardEntry* e = openingEntry();
  if (!e) return false;
  ProgramState& s = state();
  LibraryBindings& lib = bindings();
  const bool plain = isPlainModel(e->modelName);
  const uint8_t b = e->boardNo;
  // The loop is bounded by both the entry's port count and the table size, and it skips ports
  // whose enable flag is clear. The first failing call ends it, leaving the ports before it
  // already set up.
  for (int p = 0; p < e->portCount && p < kMaxPorts; ++p) {
    if (!s.portEnabled[p]) continue;
    // The library numbers ports from 1, so table slot 0 is port 1.
    const auto port = static_cast<uint8_t>(p + 1);
    uint16_t r = lib.Init(b, port);
    if (r != 0) {
      warnCode(owner, "CAN port initialize error, error code = %d", r);
      return false;
    }
    r = lib.Config(b, port, &s.portConfig[p]);
    if (r != 0) {
      warnCode(owner, "CAN configuration error, error code = %d", r);
      return false;
    }
    if (plain) {
      r = lib.EnableRxIrq(b, port);
      if (r != 0) {
        warnCode(owner, "CAN configuration error, error code = %d", r);
        return false;
      }
    }
  }
  return true;
}

bool StepClockAndInterrupt(QWidget* owner) {
  const BoardEntry* e = openingEntry();
  if (!e) return false;
  ProgramState& s = state();
  if (!isPlainModel(e->modelName)) {
    s.ticksPerSecond = 10000.0;  // cards stamp in 0.1 ms
    return true;
  }
  LibraryBindings& lib = bindings();
  // Plain boards report their own tick rate. It is stored before the interrupt is installed, so it
  // is set even when installation fails.
  s.ticksPerSecond = static_cast<double>(lib.GetSystemFreq());
  const uint16_t r = lib.InstallIrq(e->boardNo);
  if (r != 0) {
    warnCode(owner, "CAN configuration error, error code = %d", r);
    return false;
  }
  return true;
}

void Undo() {
  ProgramState& s = state();
  if (s.boardOpen) {
    const BoardEntry* e = openingEntry();
    // -1 when no entry is selected. The main dialog's StopBoard receives it as it is, while direct
    // closing needs a real board number.
    const int boardNo = e ? e->boardNo : -1;
    if (CKorvaneDlg* dlg = theDlg()) {
      dlg->StopBoard(boardNo);
    } else if (boardNo >= 0 && bindings().CloseBoard) {
      // No main dialog means no worker thread: closing is all there is to stop.
      bindings().CloseBoard(static_cast<uint8_t>(boardNo));
    }
    s.boardOpen = 0;
  }
  // Runs whether or not a board was open, so a failed opening always leaves every port disabled.
  ApplyResetConfiguration();
}

void ApplyResetConfiguration() {
  ProgramState& s = state();
  s.portEnabled = {};
  for (PortConfig& c : s.portConfig) {
    c.accCode = 0;
    c.accMask = 0;  // not the dialog's FF default: a later Cancel sees a change
    // Index 4 is the 125K entry of the configuration dialog's bit-rate list.
    c.baudIndex = 4;
    c.bt0 = 0;
    c.bt1 = 0;
  }
}

bool RunBoardOpening(QWidget* owner, bool bind) {
  // Bind is skipped when `bind` is false. A failed Bind has already reset the configuration and
  // leaves no board to stop.
  if (bind && !StepBind(owner)) return false;
  // Short-circuit evaluation keeps the steps in sequence. After a failed activation, Undo only
  // resets the configuration unless boardOpen was already set.
  if (!StepActivate(owner) || !StepPortSetup(owner) || !StepClockAndInterrupt(owner)) {
    Undo();
    return false;
  }
  return true;
}

}  // namespace korvane
