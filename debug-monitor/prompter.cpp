/*
 * Shows the monitor's prompts through Qt's own modal dialogs: a message box with a single OK
 * button whose icon is mapped from PromptIcon, and a save dialog offering all files.
 */
#include "debug-monitor/prompter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace monitor {

void QtPrompter::message(QWidget* parent, const QString& text, const QString& caption, PromptIcon icon) {
  QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
  // Each PromptIcon picks its Qt counterpart; None keeps NoIcon, so that box shows no picture.
  switch (icon) {
    case PromptIcon::None: break;
    case PromptIcon::Information: qtIcon = QMessageBox::Information; break;
    case PromptIcon::Warning: qtIcon = QMessageBox::Warning; break;
    case PromptIcon::Error: qtIcon = QMessageBox::Critical; break;
  }
  QMessageBox box(qtIcon, caption, text, QMessageBox::Ok, parent);
  box.exec();  // keeps serving the window channel: texts arrive while it is open
}

QString QtPrompter::saveFileName(QWidget* parent, const QString& caption, const QString& suggested) {
  return QFileDialog::getSaveFileName(parent, caption, suggested, QStringLiteral("All Files (*)"));
}

}  // namespace monitor
