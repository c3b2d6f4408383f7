// Korvane: opens one CAN board, configures its ports, sends frames and shows received ones.
#include <QApplication>

#include "bus-utility/ui/korvane_dlg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Korvane"));
  korvane::CKorvaneDlg dialog;
  dialog.exec();
  return 0;
}
