// The About box: the program's icon, name and version.
#pragma once
#include <QDialog>

namespace monitor {

class CMonitorAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CMonitorAboutDlg(QWidget* parent);
};

}  // namespace monitor
