/*
 * Builds the command dialog: a plain-text edit beside Send and Clean buttons. Each text change
 * passes through limitText, which cuts the text at kMaxCommandChars, counting a line break as two
 * characters. Send turns the text into Latin-1 bytes with CR LF breaks and hands them to the
 * board, reporting a nonzero result in an Error box while the dialog stays open. An event filter
 * on the edit makes Enter close the dialog and Ctrl+Enter insert a line break.
 */
#include "debug-monitor/send_command_dlg.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "debug-monitor/dialog_keys.h"
#include "debug-monitor/prompter.h"

namespace monitor {

CSendCommandDlg::CSendCommandDlg(BoardControl& board, Prompter& prompter, QWidget* parent)
    : QDialog(parent), board_(board), prompter_(prompter) {
  setWindowTitle(QStringLiteral("Send Command Dialog"));
  setObjectName(QStringLiteral("IDD_SEND_COMMAND"));
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName(QStringLiteral("IDC_COMMAND_TEXT"));
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit_->setTabChangesFocus(true);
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
  connect(send_, &QPushButton::clicked, this, &CSendCommandDlg::OnSendButton);
  connect(clean_, &QPushButton::clicked, this, &CSendCommandDlg::OnClean);
  resize(510, 152);  // 255 x 76 dialog units
  OnInitDialog();
}

void CSendCommandDlg::OnInitDialog() {
  // Connected before the clear, so the limit covers every later change, including setPlainText
  // called from outside the dialog.
  connect(edit_, &QPlainTextEdit::textChanged, this, &CSendCommandDlg::limitText);
  edit_->clear();
}

QByteArray CSendCommandDlg::commandBytes() const {
  QString text = edit_->toPlainText();
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text.toLatin1();
}

void CSendCommandDlg::limitText() {
  // 512 characters as the edit counts them: a line break is CR LF, two characters.
  QString text = edit_->toPlainText();
  qsizetype count = 0, keep = 0;
  // Worked case with a limit of 512: 511 letters and then a line break bring count to 513 at the
  // break, so keep stops there and only the 511 letters stay.
  for (; keep < text.size(); ++keep) {
    count += text[keep] == QLatin1Char('\n') ? 2 : 1;
    if (count > static_cast<qsizetype>(kMaxCommandChars)) break;
  }
  if (keep == text.size()) return;
  text.truncate(keep);
  // Without the blocker, setPlainText would emit textChanged and run limitText again on the text
  // it has just cut.
  const QSignalBlocker quiet(edit_);
  edit_->setPlainText(text);
  edit_->moveCursor(QTextCursor::End);
}

void CSendCommandDlg::OnSendButton() {
  const QByteArray bytes = commandBytes();
  const std::optional<uint16_t> result = board_.sendCommand(std::string_view(bytes.constData(), bytes.size()));
  // Only a present, nonzero result is reported; an empty optional or 0 shows nothing, and the
  // dialog remains open for the next command.
  if (result && *result != 0)
    prompter_.message(this, QString::fromStdString(text::sendFailed(*result)), QString::fromLatin1(text::kError));
}

void CSendCommandDlg::OnClean() { edit_->clear(); }

bool CSendCommandDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (key->modifiers() & Qt::ControlModifier) {
        edit_->insertPlainText(QStringLiteral("\n"));  // Ctrl+Enter: a line break (CR LF when sent)
        return true;
      }
      accept();  // the edit does not take Enter: the dialog closes
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CSendCommandDlg::keyPressEvent(QKeyEvent* event) {
  if (!enterClosesDialog(this, event)) QDialog::keyPressEvent(event);
}

}  // namespace monitor
