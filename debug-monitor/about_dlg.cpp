/*
 * Builds the About box: the program icon beside its name with the version and a line of
 * description, plus an OK button that accepts. The dialog is fixed at its natural size.
 */
#include "debug-monitor/about_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "debug-monitor/debug_text.h"
#include "debug-monitor/toolbar_icons.h"

namespace monitor {

CMonitorAboutDlg::CMonitorAboutDlg(QWidget* parent) : QDialog(parent) {
  const QString title = QString::fromLatin1(kMonitorTitle);
  setWindowTitle(QStringLiteral("About ") + title);
  setObjectName(QStringLiteral("IDD_MONITOR_ABOUT"));
  auto* icon = new QLabel(this);
  // The icon is drawn at 32 by 32 pixels.
  icon->setPixmap(programIcon().pixmap(32, 32));
  auto* lines = new QVBoxLayout;
  lines->addWidget(new QLabel(title + QStringLiteral(" Version 1.0.0.1"), this));
  lines->addWidget(new QLabel(QStringLiteral("Debug texts of the TQ500 card family"), this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon, 0, Qt::AlignTop);
  // Stretch 1 gives any extra width to the text column, while the icon and the button keep their
  // own widths.
  row->addLayout(lines, 1);
  row->addWidget(buttons, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  // Locks the dialog at the size its layout asks for, so it cannot be resized.
  setFixedSize(sizeHint());
}

}  // namespace monitor
