// The "Send Command Dialog": sends free-text commands to the held card; stays open until closed.
#pragma once
#include <QByteArray>
#include <QDialog>

#include "debug-monitor/board_control.h"

class QPlainTextEdit;
class QPushButton;

namespace monitor {

class Prompter;

class CSendCommandDlg : public QDialog {
  Q_OBJECT
 public:
  CSendCommandDlg(BoardControl& board, Prompter& prompter, QWidget* parent);

  QPlainTextEdit* commandText() const { return edit_; }
  QPushButton* sendButton() const { return send_; }
  QPushButton* cleanButton() const { return clean_; }
  // The edit's text as sent: line breaks as CR LF, one byte per character.
  QByteArray commandBytes() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void OnSendButton();
  void OnClean();
  void limitText();

 private:
  // The edit limited to 512 characters and emptied.
  void OnInitDialog();

  BoardControl& board_;
  Prompter& prompter_;
  QPlainTextEdit* edit_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* clean_ = nullptr;
};

}  // namespace monitor
