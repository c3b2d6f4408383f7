// The Board menu's two dialogs: "Active Board" and "Send Command Dialog".
#pragma once
#include <QDialog>
#include <vector>

#include "debug-monitor/board_control.h"

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace monitor {

class Prompter;

// Lists the cards of the three editions and activates the chosen one. Every opening binds the
// library afresh; closing without an activation unloads it again.
class ActiveBoardDialog : public QDialog {
  Q_OBJECT
 public:
  ActiveBoardDialog(BoardControl& board, Prompter& prompter, QWidget* parent);
  // Binds and lists; when that fails shows the message and gives false (the dialog never shows,
  // as one closed cancelled). Otherwise runs the dialog modally and gives true.
  bool run();

  QComboBox* boardList() const { return list_; }
  QPushButton* activateButton() const { return activate_; }

 public slots:
  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void onActivateSelected();

 private:
  BoardControl& board_;
  Prompter& prompter_;
  std::vector<BoardEntry> entries_;
  QComboBox* list_ = nullptr;
  QPushButton* activate_ = nullptr;
};

// Sends free-text commands to the held card; stays open until closed.
class SendCommandDialog : public QDialog {
  Q_OBJECT
 public:
  SendCommandDialog(BoardControl& board, Prompter& prompter, QWidget* parent);

  QPlainTextEdit* commandText() const { return edit_; }
  QPushButton* sendButton() const { return send_; }
  QPushButton* cleanButton() const { return clean_; }
  // The edit's text as sent: line breaks as CR LF, one byte per character.
  QByteArray commandBytes() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void onSendButton();
  void onClean();
  void limitText();

 private:
  BoardControl& board_;
  Prompter& prompter_;
  QPlainTextEdit* edit_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* clean_ = nullptr;
};

}  // namespace monitor
