#include "bus-utility/ui/board_opening.h"

namespace korvane {
bool StepBind(QWidget*) { return false; }
bool StepActivate(QWidget*) { return false; }
bool StepPortSetup(QWidget*) { return false; }
bool StepClockAndInterrupt(QWidget*) { return false; }
void Undo() {}
void ApplyResetConfiguration() {}
bool RunBoardOpening(QWidget*, bool) { return false; }
}  // namespace korvane
