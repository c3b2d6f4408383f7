/*
 * Implements the Configuration dialog's OK and Cancel, both routed through the accept and reject
 * overrides so Enter, Esc and the close box take the same path. Each first stores the focused byte
 * field. OK then writes the working copy into the program state and opens the selected board.
 * Cancel never writes the copy and reopens the board that was open when the dialog started.
 */
#include <QLineEdit>
#include <cstring>

#include "bus-utility/core/board_config_state.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/board_opening.h"
#include "bus-utility/ui/config_dlg.h"
#include "bus-utility/ui/prompter.h"

namespace korvane {

namespace {

bool anyEnabled(const std::array<uint8_t, kMaxPorts>& flags) {
  for (uint8_t f : flags)
    if (f) return true;
  return false;
}

// Enable flags are compared as booleans and each packed record byte for byte, so any differing bit
// in code, mask, bit-rate index or BT bytes counts as a change.
bool sameConfiguration(const BoardConfigState& c, const ProgramState& s) {
  for (int p = 0; p < kMaxPorts; ++p) {
    if ((c.cfgPortEnabled[p] != 0) != (s.portEnabled[p] != 0)) return false;
    if (std::memcmp(&c.cfgPortConfig[p], &s.portConfig[p], sizeof(PortConfig)) != 0) return false;
  }
  return true;
}

}  // namespace

void CConfigDlg::accept() { OnOK(); }
void CConfigDlg::reject() { OnCancel(); }

// Enter and Esc leave the focus in the field being typed in, so its value is stored here as
// losing the focus would have stored it.
void CConfigDlg::storeFocusedField() {
  const int f = fieldOf(focusWidget());
  if (f >= 0) OnCodeEditKillFocus(f);
}

void CConfigDlg::OnOK() {
  storeFocusedField();
  BoardConfigState& c = boardConfigState();
  ProgramState& s = state();
  if (c.listingFailed) {
    // Nothing was listed, so nothing can be opened; the board stopped before the dialog stays
    // closed.
    s.boardOpen = 0;
    QDialog::accept();
    return;
  }
  // Applied before the no-port question, so answering No keeps the dialog open with the copy
  // already written.
  s.portEnabled = c.cfgPortEnabled;
  s.portConfig = c.cfgPortConfig;
  if (!anyEnabled(c.cfgPortEnabled)) {
    if (prompter().messageBox(this, QStringLiteral("No port is selected! Exit dialog?"),
                              QStringLiteral("Information"), MsgIcon::Question,
                              MsgButtons::YesNo) != IDYES)
      return;
    // With no port enabled nothing is opened, and the first board becomes the selected one.
    s.selectedBoard = 0;
    QDialog::accept();
    return;
  }
  s.selectedBoard = c.cfgBoardIndex;
  const int ports = s.boardTable[s.selectedBoard].portCount;
  // Flags past the board's port count are cleared. For example, with 2 ports, slots 2 and up end
  // disabled.
  for (int p = ports; p < kMaxPorts; ++p) s.portEnabled[p] = 0;
  // The dialog closes whether or not opening succeeded, since a failure has already shown its own
  // message.
  if (RunBoardOpening(this, true))
    prompter().messageBox(this, QStringLiteral("Configure OK !"), QStringLiteral("Information"),
                          MsgIcon::Information);
  QDialog::accept();
}

void CConfigDlg::OnCancel() {
  storeFocusedField();
  BoardConfigState& c = boardConfigState();
  ProgramState& s = state();
  if (c.listingFailed) {
    s.boardOpen = 0;
    QDialog::reject();
    return;
  }
  // An unchanged copy with no enabled port closes at once. An unchanged copy with enabled ports
  // goes on to reopen without asking.
  if (sameConfiguration(c, s)) {
    if (!anyEnabled(c.cfgPortEnabled)) {
      QDialog::reject();
      return;
    }
  } else if (prompter().messageBox(this, QStringLiteral("Exit without save?"),
                                   QStringLiteral("Information"), MsgIcon::Question,
                                   MsgButtons::YesNo) != IDYES) {
    return;
  }
  // The program state was never written, so the earlier board reopens with its own settings and
  // without rebinding.
  if (c.cfgBoardWasOpen) RunBoardOpening(this, false);
  QDialog::reject();
}

}  // namespace korvane
