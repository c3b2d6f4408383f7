/*
 * Supplies the default Prompter built on QMessageBox and QFileDialog, and a global pointer that
 * prompter() prefers when a test has set it. Each call builds its dialog on the stack, runs it
 * with exec() and maps the outcome onto the interface's results.
 */
#include "bus-utility/ui/prompter.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace korvane {

namespace {

class QtPrompter final : public Prompter {
 public:
  int messageBox(QWidget* owner, const QString& text, const QString& caption, MsgIcon icon,
                 MsgButtons buttons) override {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
      case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
      case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
      case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
      case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
      case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    }
    if (buttons == MsgButtons::YesNo) {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      // Only the Yes button gives IDYES; any other way of closing the box gives IDNO.
      return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    // An Ok box reports IDOK however it was closed.
    return IDOK;
  }
  QString openFileName(QWidget* owner, const QString& caption, const QString& filter,
                       const QString& defaultSuffix) override {
    QFileDialog dialog(owner, caption, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile allows only a file that exists to be accepted.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(defaultSuffix);
    // Cancel gives an empty string; value(0) also gives an empty string if no file is listed.
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
  }
  QString saveFileName(QWidget* owner, const QString& caption, const QString& filter,
                       const QString& defaultSuffix) override {
    QFileDialog dialog(owner, caption, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
  }
  // Not owned: the caller keeps the dialog.
  int runModal(QDialog* dialog) override { return dialog->exec(); }
};

Prompter* current = nullptr;

}  // namespace

Prompter& prompter() {
  // Built on first use and kept for the program's life; a prompter set through setPrompter is used
  // instead and is never deleted here.
  static QtPrompter qtPrompter;
  return current ? *current : qtPrompter;
}

void setPrompter(Prompter* p) { current = p; }

}  // namespace korvane
