// The frame's Board menu: take a card, send it commands, reset it, give it back.
#include <QAction>
#include <QLabel>

#include "debug-monitor/active_board_dlg.h"
#include "debug-monitor/main_frame.h"
#include "debug-monitor/prompter.h"
#include "debug-monitor/send_command_dlg.h"

namespace monitor {

// Does nothing while a board is held. The dialog may take one, and only then is the pane
// refreshed; the commands are refreshed either way.
void CMainFrame::OnActiveBoard() {
  if (board_.held()) return;
  CActiveBoardDlg dialog(board_, prompter_, this);
  dialog.DoModal();
  if (board_.held()) showBoardPane();
  updateCommands();
}

void CMainFrame::OnCloseBoard() {
  // The callback puts up the closed message; the pane and the commands are refreshed afterwards in
  // every case.
  board_.closeSequence([this] {
    prompter_.message(this, QString::fromLatin1(text::kBoardClosed), monitorTitle());
  });
  showBoardPane();
  updateCommands();
}

void CMainFrame::OnSendCommand() {
  if (!board_.held()) return;
  CSendCommandDlg dialog(board_, prompter_, this);
  dialog.exec();
}

void CMainFrame::OnHardwareReset() {
  if (!board_.held()) return;
  // A zero result means success and stays silent; any other value is shown through resetFailed
  // under the error caption.
  const uint16_t result = board_.hardwareReset();
  if (result != 0)
    prompter_.message(this, QString::fromStdString(text::resetFailed(result)), QString::fromLatin1(text::kError));
}

void CMainFrame::OnUpdateActiveBoard() { action(kBoardActive)->setEnabled(!board_.held()); }

// These three are enabled exactly when a board is held, the opposite of Active Board.
void CMainFrame::OnUpdateBoardCommands() {
  for (Command id : {kBoardClose, kBoardSendCommand, kBoardHardwareReset}) action(id)->setEnabled(board_.held());
}

void CMainFrame::showBoardPane() { boardPane_->setText(QString::fromStdString(board_.statusText())); }

QString CMainFrame::boardPaneText() const { return boardPane_->text(); }

}  // namespace monitor
