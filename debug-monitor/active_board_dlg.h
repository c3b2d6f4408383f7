// The "Active Board" dialog: lists the cards of the three editions and activates the chosen one.
#pragma once
#include <QDialog>
#include <vector>

#include "debug-monitor/board_control.h"

class QComboBox;
class QPushButton;

namespace monitor {

class Prompter;

// Every opening binds the library afresh; closing without an activation unloads it again.
class CActiveBoardDlg : public QDialog {
  Q_OBJECT
 public:
  CActiveBoardDlg(BoardControl& board, Prompter& prompter, QWidget* parent);
  // Runs OnInitDialog and, when it succeeds, the dialog modally. False when the dialog never showed.
  bool DoModal();
  // Binds and lists; when that fails shows the message and gives false (the dialog closes
  // cancelled before it shows). Otherwise the list holds the cards and entry 0 is selected.
  bool OnInitDialog();

  QComboBox* boardList() const { return list_; }
  QPushButton* activateButton() const { return activate_; }

 public slots:
  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void OnActivateSelected();

 private:
  // Every way of closing ends here: the library is unloaded unless a board is now held.
  void OnClose();

  BoardControl& board_;
  Prompter& prompter_;
  std::vector<BoardEntry> entries_;
  QComboBox* list_ = nullptr;
  QPushButton* activate_ = nullptr;
};

}  // namespace monitor
