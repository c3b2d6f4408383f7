/*
 * Builds the Board menu's two modal dialogs over a shared BoardControl, with a Prompter for the
 * messages. ActiveBoardDialog::run asks the control to bind the library and list the cards. On a
 * bind failure or when no cards are found, it reports this without ever showing the dialog.
 * Otherwise it fills the combo box in the order of the entries and runs modally, and every way of
 * closing passes through done. SendCommandDialog turns the edit's text into CR LF bytes, keeps it
 * within 512 edit characters and reports non-zero send results. Neither dialog has a default
 * button, so both handle Enter themselves.
 */
#include "debug-monitor/board_dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <initializer_list>

#include "debug-monitor/prompter.h"

namespace monitor {

namespace {

// The dialogs have no default button, as the originals: Enter clicks the push button that has the
// focus and otherwise closes the dialog (as OK would).
bool enterClosesDialog(QDialog* dialog, QKeyEvent* event) {
  // Any modifier other than the keypad flag (Shift, Ctrl, Alt) leaves the key to the normal
  // handling, while Enter on the keypad still counts.
  if (event->modifiers() & ~Qt::KeypadModifier) return false;
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  // A focused push button is clicked instead of the dialog closing; when the focus is on the combo
  // box or the edit, the cast gives null and the dialog is accepted.
  if (auto* button = qobject_cast<QPushButton*>(dialog->focusWidget())) {
    button->click();
    return true;
  }
  // accept ends in done, so the Active Board dialog still unloads the library when no board is
  // held.
  dialog->accept();
  return true;
}

// Both flags are cleared, because an auto-default button becomes the default while it has the
// focus.
void noDefault(std::initializer_list<QPushButton*> buttons) {
  for (QPushButton* b : buttons) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
}

}  // namespace

ActiveBoardDialog::ActiveBoardDialog(BoardControl& board, Prompter& prompter, QWidget* parent)
    : QDialog(parent), board_(board), prompter_(prompter) {
  setWindowTitle(QStringLiteral("Active Board"));
  setObjectName(QStringLiteral("IDD_ACTIVE_BOARD"));
  auto* label = new QLabel(QStringLiteral("Board No:"), this);
  list_ = new QComboBox(this);
  list_->setObjectName(QStringLiteral("IDC_BOARD_LIST"));
  // Editable so that a number can be typed, but NoInsert keeps typed text out of the list, so item
  // indices keep matching entries_.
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
  connect(activate_, &QPushButton::clicked, this, &ActiveBoardDialog::onActivateSelected);
  setMinimumWidth(396);  // 198 x 23 dialog units
}

bool ActiveBoardDialog::run() {
  // The entries come back in edition order, and the combo box row chosen later indexes straight
  // into entries_.
  switch (board_.openDialog(&entries_)) {
    case BoardControl::OpenResult::BindFailed:
      // The dialog never showed, so done is not reached here; openDialog has already unloaded the
      // library on both failures.
      prompter_.message(parentWidget(), QString::fromLatin1(text::kOldLibrary), QString::fromLatin1(text::kError));
      return false;
    case BoardControl::OpenResult::NoCards:
      prompter_.message(parentWidget(), QString::fromLatin1(text::kNoCards), QString::fromLatin1(text::kWarn));
      return false;
    case BoardControl::OpenResult::Listed:
      break;
  }
  for (const BoardEntry& entry : entries_) list_->addItem(QString::fromStdString(entry.label));
  // Preselects the first listed card, so Active Board can be pressed without choosing.
  list_->setCurrentIndex(0);
  // The dialog's result is not used: true only says that the list was shown, not that a board is
  // held.
  exec();
  return true;
}

void ActiveBoardDialog::onActivateSelected() {
  const int i = list_->currentIndex();
  if (i < 0 || i >= static_cast<int>(entries_.size())) return;  // a typed text names no entry
  // A switch number comes back only on failure, and BoardControl has then closed again any board
  // it opened, so nothing is held and the list stays usable.
  if (std::optional<unsigned> failed = board_.activate(entries_[i])) {
    prompter_.message(this, QString::fromStdString(text::activationFailed(*failed)), QString::fromLatin1(text::kInfo));
    return;  // stays open for another try
  }
  // Whether a board was taken is read from BoardControl, not from the dialog's result; done still
  // runs and, with the board held, keeps the library loaded.
  reject();  // closes as cancelled; the board is held
}

void ActiveBoardDialog::done(int result) {
  // done is the single exit for accept, reject, Escape and the title bar's close button, so the
  // unload check runs on every path.
  board_.dialogClosed();  // unloads the library unless a board is now held
  QDialog::done(result);
}

void ActiveBoardDialog::keyPressEvent(QKeyEvent* event) {
  // Only plain Return and Enter are taken; every other key keeps QDialog's handling, including
  // Escape to reject.
  if (!enterClosesDialog(this, event)) QDialog::keyPressEvent(event);
}

SendCommandDialog::SendCommandDialog(BoardControl& board, Prompter& prompter, QWidget* parent)
    : QDialog(parent), board_(board), prompter_(prompter) {
  setWindowTitle(QStringLiteral("Send Command Dialog"));
  setObjectName(QStringLiteral("IDD_SEND_COMMAND"));
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName(QStringLiteral("IDC_COMMAND_TEXT"));
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves the focus to the buttons instead of inserting a tab, so the buttons can be reached
  // and then clicked with Enter.
  edit_->setTabChangesFocus(true);
  // The filter lets the dialog see Enter before the edit would insert a line break.
  edit_->installEventFilter(this);
  send_ = new QPushButton(QStringLiteral("Send Command"), this);
  send_->setObjectName(QStringLiteral("IDC_SEND_COMMAND"));
  clean_ = new QPushButton(QStringLiteral("Clean"), this);
  clean_->setObjectName(QStringLiteral("IDC_CLEAN"));
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(send_);
  buttons->addWidget(clean_);
  buttons->addStretch(1);
  auto* row = new QHBoxLayout(this);
  row->addWidget(edit_, 1);
  row->addLayout(buttons);
  noDefault({send_, clean_});
  connect(send_, &QPushButton::clicked, this, &SendCommandDialog::onSendButton);
  connect(clean_, &QPushButton::clicked, this, &SendCommandDialog::onClean);
  // Every change, typed or pasted, is cut back to the limit at once.
  connect(edit_, &QPlainTextEdit::textChanged, this, &SendCommandDialog::limitText);
  resize(510, 152);  // 255 x 76 dialog units
  edit_->clear();    // OnInitDialog: limited to 512 characters and emptied
}

QByteArray SendCommandDialog::commandBytes() const {
  QString text = edit_->toPlainText();
  // The edit stores a break as LF, and each becomes CR LF: "a\nb" becomes the four bytes a CR LF
  // b.
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text.toLatin1();
}

void SendCommandDialog::limitText() {
  // 512 characters as the edit counts them: a line break is CR LF, two characters.
  QString text = edit_->toPlainText();
  // keep stops at the first character that would pass 512: after 511 plain characters, a line
  // break would make 513, so keep is 511 and the break and everything after it are dropped.
  qsizetype count = 0, keep = 0;
  for (; keep < text.size(); ++keep) {
    count += text[keep] == QLatin1Char('\n') ? 2 : 1;
    if (count > static_cast<qsizetype>(kMaxCommandChars)) break;
  }
  // Within the limit the text is left alone, since setPlainText would also reset the cursor and
  // the undo history on every keystroke.
  if (keep == text.size()) return;
  text.truncate(keep);
  // Without the blocker, setPlainText would emit textChanged and re-enter limitText.
  const QSignalBlocker quiet(edit_);
  edit_->setPlainText(text);
  // setPlainText leaves the cursor at the start; moving it to the end lets typing continue after
  // the kept text.
  edit_->moveCursor(QTextCursor::End);
}

void SendCommandDialog::onSendButton() {
  const QByteArray bytes = commandBytes();
  // At most 512 edit characters, with a break counted as two, make at most 512 bytes, so the cut
  // to kMaxCommandBytes (599) is never reached from this dialog.
  const std::optional<uint16_t> result = board_.sendCommand(std::string_view(bytes.constData(), bytes.size()));
  // An empty text and a zero result stay silent; only a non-zero result is reported.
  if (result && *result != 0)
    prompter_.message(this, QString::fromStdString(text::sendFailed(*result)), QString::fromLatin1(text::kError));
}

void SendCommandDialog::onClean() { edit_->clear(); }

bool SendCommandDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Enter inside the edit is settled here, whatever other modifiers are held, and never reaches
    // enterClosesDialog.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (key->modifiers() & Qt::ControlModifier) {
        edit_->insertPlainText(QStringLiteral("\n"));  // Ctrl+Enter: a line break (CR LF when sent)
        return true;
      }
      // Plain, Shift or Alt Enter in the edit closes the dialog as accepted, without sending.
      accept();  // the edit does not take Enter: the dialog closes
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void SendCommandDialog::keyPressEvent(QKeyEvent* event) {
  // Reached when the focus is outside the edit, for example on Clean, which Enter then clicks.
  if (!enterClosesDialog(this, event)) QDialog::keyPressEvent(event);
}

}  // namespace monitor
