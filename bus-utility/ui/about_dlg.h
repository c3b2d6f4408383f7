// The About box.
#pragma once
#include <QDialog>

namespace korvane {

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace korvane
