// The firmware update dialog: the card list, Update, a progress bar and a three-pane status bar
// with the description of the firmware the held card stores. Its handlers live by concern:
//   update_dlg.cpp           controls, OnInitDialog, OnBoardChange, the status panes
//   update_dlg_download.cpp  OnUpdate
//   update_dlg_end.cpp       OnCancel and the re-opening of the main board
#pragma once
#include <QDialog>
#include <array>
#include <cstdint>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace korvane {

// Control identifiers of the template.
enum : int { IDC_UPDATE = 1059, IDC_BOARD_LIST = 1079, IDC_PROGRESS = 1080 };

class CUpdate : public QDialog {
  Q_OBJECT

 public:
  explicit CUpdate(QWidget* parent = nullptr);

  // Always true; after a failure the dialog has already ended (see ended()).
  bool OnInitDialog();
  void OnBoardChange();
  void OnCancel();
  void OnUpdate();

  // True once OnCancel has ended the dialog; a dialog that ended in OnInitDialog is not run.
  bool ended() const { return ended_; }
  // True while OnUpdate sends a file.
  bool downloading() const { return downloading_; }

  QPushButton* updateButton = nullptr;  // 1059
  QProgressBar* progressBar = nullptr;  // 1080
  QComboBox* cardCombo = nullptr;       // 1079
  QStatusBar* statusBar = nullptr;
  std::array<QLabel*, 3> statusPanes{};
  QLabel* boardLabel = nullptr;

  void reject() override;  // Esc and the close box

 private:
  void createControls();
  bool createStatusBar();
  void failureEnd(const QString& text);
  void showFirmwareInfo(uint16_t result, uint32_t size);
  void setPane(int pane, const QString& text);
  void reopenMainBoard();
  bool bindMainBoardLibrary();
  void takeUpDeferred();

  bool ended_ = false;
  bool downloading_ = false;
  bool boardChangeDeferred_ = false;
  bool cancelDeferred_ = false;
};

}  // namespace korvane
