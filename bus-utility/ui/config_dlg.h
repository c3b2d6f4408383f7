// The board configuration dialog "Configuration": pick a listed board, enable its ports and set
// each port's acceptance code, mask and bit rate on a working copy. OK applies the copy and
// opens the board; Cancel drops it and opens the board that was open before.
//   config_dlg.cpp        controls, layout, initialisation
//   config_dlg_ports.cpp  board, tab, check box, bit rate and byte field handlers
//   config_dlg_close.cpp  OK and Cancel
#pragma once
#include <QDialog>
#include <array>

class QComboBox;
class QFrame;
class QGroupBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;

namespace korvane {

class CConfigDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CConfigDlg(QWidget* parent = nullptr);

  bool OnInitDialog();
  void OnBoardChange();
  void OnBaudChange();
  void OnPortTabChange();
  void OnPortCheck(int port);
  void OnCodeEditKillFocus(int field);  // kAcc0..kBt1
  void OnOK();
  void OnCancel();

  // The ten byte fields, in this order.
  enum Field { kAcc0 = 0, kAcm0 = 4, kBt0 = 8, kBt1 = 9, kFieldCount = 10 };

  QComboBox* boardCombo = nullptr;           // 1038
  std::array<QCheckBox*, 8> portChecks{};    // 1058..1062, 1064..1066
  QTabBar* portTabs = nullptr;               // 1054
  QFrame* tabPane = nullptr;                 // the tab control's body
  std::array<QLineEdit*, kFieldCount> fieldEdits{};  // 1039..1046, 1050, 1051
  QComboBox* baudCombo = nullptr;            // 1047
  QPushButton* okButton = nullptr;           // 1

  // The dialog's OK and Cancel: Esc and the close box end up in OnCancel.
  void accept() override;
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void createControls();
  int shownPort() const;  // the current tab, -1 without tabs
  void showPortBytes(int port);
  void setPortFieldsEnabled(int port);
  void storeFields(int port);
  void storeFocusedField();
  int fieldOf(const QObject* object) const;  // the byte field whose edit it is, -1 for none
};

}  // namespace korvane
