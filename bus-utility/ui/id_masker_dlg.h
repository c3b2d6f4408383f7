// The Software ID Mask dialog: each port's identifier filter list and its meaning, edited in
// place in idFilters and idFilterType at each action.
#pragma once
#include <QDialog>

class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace korvane {

class IDMasker : public QDialog {
  Q_OBJECT

 public:
  explicit IDMasker(QWidget* parent = nullptr);

  bool OnInitDialog();
  void OnPortChange();
  void OnAdd();
  void OnDel();
  void OnToPass();
  void OnUnPass();

  QComboBox* portCombo = nullptr;       // 1081
  QRadioButton* unPassRadio = nullptr;  // 1092
  QRadioButton* toPassRadio = nullptr;  // 1093
  QLabel* idLabel = nullptr;            // 1062
  QLineEdit* idEdit = nullptr;          // 1056
  QPushButton* addButton = nullptr;     // 1057
  QPushButton* delButton = nullptr;     // 1060
  QGroupBox* groupBox = nullptr;        // 1084
  QTableWidget* list = nullptr;         // 1059, created by OnInitDialog

 protected:
  void keyPressEvent(QKeyEvent* e) override;  // Enter ends the dialog

 private:
  void createControls();
  int selectedPort() const;
  void showType(uint8_t type);
  void showId(int row);
};

// Runs the dialog modally through the prompter.
void runIdMaskerDialog(QWidget* owner);

}  // namespace korvane
