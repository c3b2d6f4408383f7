// The board opening sequence on entry `selectedBoard`: Bind, Activate, Port set-up, Clock and
// interrupt, with the clean-up Undo. Used by the configuration dialog's OK and Cancel, the
// configuration-file reader and the return from the firmware update. Messages are owned by
// `owner`; each step returns false after its failure message (Undo is the caller's, see
// RunBoardOpening).
#pragma once

class QWidget;

namespace korvane {

// Binds the family's library by the entry's model name; on failure shows "<lib> is old version
// or damaged!" ("Error") and applies the reset configuration.
bool StepBind(QWidget* owner);
// ActiveBoard; on success boardOpen = 1.
bool StepActivate(QWidget* owner);
// Init, Config (and EnableRxIrq for a plain board) for every enabled port below the port count.
bool StepPortSetup(QWidget* owner);
// ticksPerSecond, and for a plain board InstallIrq.
bool StepClockAndInterrupt(QWidget* owner);
// After a failure: StopBoard and boardOpen = 0 when it was open, then the reset configuration.
void Undo();
// portEnabled all 0; every portConfig: code 0, mask 0, baud index 4, BT0 0, BT1 0.
void ApplyResetConfiguration();

// The whole sequence (Bind only when `bind`), running Undo after a failing step other than
// Bind. True when the board is open.
bool RunBoardOpening(QWidget* owner, bool bind);

}  // namespace korvane
