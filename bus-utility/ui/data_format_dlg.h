// The Data Format dialog: display rules of each port's data bytes, edited in place in
// dataFormats at each Add and Delete.
#pragma once
#include <QDialog>
#include <array>

class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace korvane {

class DataFromat : public QDialog {
  Q_OBJECT

 public:
  explicit DataFromat(QWidget* parent = nullptr);

  bool OnInitDialog();
  void OnPortChange();
  void OnAdd();
  void OnDelete();
  void OnByteFormatEdit(int byte);

  QComboBox* portCombo = nullptr;               // 1081
  QLineEdit* idEdit = nullptr;                  // 1072
  std::array<QComboBox*, 8> byteCombos{};       // 1073, 1083..1087, 1089, 1090
  QPushButton* addButton = nullptr;             // 1076
  QPushButton* deleteButton = nullptr;          // 1077
  QGroupBox* groupBox = nullptr;                // 1082
  QTableWidget* list = nullptr;                 // 1070, created by OnInitDialog

 protected:
  void keyPressEvent(QKeyEvent* e) override;  // Enter ends the dialog

 private:
  void createControls();
  void widenByteCombos(const std::array<QLabel*, 8>& byteLabels);
  int selectedPort() const;  // -1 when none or not a port of the open board
  void showRule(int row, int rule);
};

// Runs the dialog modally through the prompter.
void runDataFormatDialog(QWidget* owner);

}  // namespace korvane
