/*
 * The Active Board dialog holds a combo box of cards and a button that activates the chosen one,
 * and BoardControl does the binding, listing and activating. DoModal first calls OnInitDialog,
 * which lists the cards or shows a message and returns false so the dialog never shows. Every
 * close passes through done and then OnClose, so BoardControl can unload the library unless a
 * board is now held.
 */
#include "debug-monitor/active_board_dlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "debug-monitor/dialog_keys.h"
#include "debug-monitor/prompter.h"

namespace monitor {

CActiveBoardDlg::CActiveBoardDlg(BoardControl& board, Prompter& prompter, QWidget* parent)
    : QDialog(parent), board_(board), prompter_(prompter) {
  setWindowTitle(QStringLiteral("Active Board"));
  setObjectName(QStringLiteral("IDD_ACTIVE_BOARD"));
  auto* label = new QLabel(QStringLiteral("Board No:"), this);
  list_ = new QComboBox(this);
  list_->setObjectName(QStringLiteral("IDC_BOARD_LIST"));
  // The text can be typed but is never added as an entry, so the current index may name no entry
  // at all, which is checked when the button is pressed.
  list_->setEditable(true);
  list_->setInsertPolicy(QComboBox::NoInsert);
  list_->setMinimumWidth(190);
  label->setBuddy(list_);
  activate_ = new QPushButton(QStringLiteral("Active Board"), this);
  activate_->setObjectName(QStringLiteral("IDC_ACTIVATE"));
  auto* row = new QHBoxLayout(this);
  row->addWidget(label);
  row->addWidget(list_, 1);
  row->addWidget(activate_);
  noDefault({activate_});
  connect(activate_, &QPushButton::clicked, this, &CActiveBoardDlg::OnActivateSelected);
  setMinimumWidth(396);  // 198 x 23 dialog units
}

bool CActiveBoardDlg::DoModal() {
  // When listing fails, exec never runs and done is not called.
  if (!OnInitDialog()) return false;
  exec();
  return true;
}

bool CActiveBoardDlg::OnInitDialog() {
  switch (board_.openDialog(&entries_)) {
    case BoardControl::OpenResult::BindFailed:
      // The dialog has not shown yet, so the message is parented to the dialog's parent.
      prompter_.message(parentWidget(), QString::fromLatin1(text::kOldLibrary), QString::fromLatin1(text::kError));
      return false;
    case BoardControl::OpenResult::NoCards:
      prompter_.message(parentWidget(), QString::fromLatin1(text::kNoCards), QString::fromLatin1(text::kWarn));
      return false;
    case BoardControl::OpenResult::Listed:
      break;
  }
  for (const BoardEntry& entry : entries_) list_->addItem(QString::fromStdString(entry.label));
  // If every switch-number lookup failed, the list is empty and the index stays -1, which the
  // activation check ignores.
  list_->setCurrentIndex(0);
  return true;
}

void CActiveBoardDlg::OnActivateSelected() {
  const int i = list_->currentIndex();
  if (i < 0 || i >= static_cast<int>(entries_.size())) return;  // a typed text names no entry
  // activate gives back the switch number that failed, or nothing on success.
  if (std::optional<unsigned> failed = board_.activate(entries_[i])) {
    prompter_.message(this, QString::fromStdString(text::activationFailed(*failed)), QString::fromLatin1(text::kInfo));
    return;  // stays open for another try
  }
  reject();  // closes as cancelled; the board is held
}

// QDialog sends accept, reject, Escape and the window's close box all through done, so OnClose
// runs on every path before the dialog ends.
void CActiveBoardDlg::done(int result) {
  OnClose();
  QDialog::done(result);
}

void CActiveBoardDlg::OnClose() { board_.dialogClosed(); }

void CActiveBoardDlg::keyPressEvent(QKeyEvent* event) {
  // Keys the Enter helper does not handle go on to QDialog's normal handling.
  if (!enterClosesDialog(this, event)) QDialog::keyPressEvent(event);
}

}  // namespace monitor
