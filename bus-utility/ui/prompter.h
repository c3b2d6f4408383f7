// Message boxes, file dialogs and modal runs go through one interface so tests can answer them
// and read every text, caption and icon.
#pragma once
#include <QString>

class QDialog;
class QWidget;

namespace korvane {

enum class MsgIcon { None, Error, Warning, Information, Question };
enum class MsgButtons { Ok, YesNo };
enum MsgResult { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Caption of the messages that have none of their own: the application's name.
inline const QString kAppCaption = QStringLiteral("Korvane");

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual int messageBox(QWidget* owner, const QString& text, const QString& caption, MsgIcon icon,
                         MsgButtons buttons = MsgButtons::Ok) = 0;
  // Empty when the user cancels. filter in Qt's form, e.g. "Config Files (*.cfg)".
  virtual QString openFileName(QWidget* owner, const QString& caption, const QString& filter,
                               const QString& defaultSuffix) = 0;
  virtual QString saveFileName(QWidget* owner, const QString& caption, const QString& filter,
                               const QString& defaultSuffix) = 0;
  // Runs a dialog modally and returns its result (QDialog::Accepted / Rejected).
  virtual int runModal(QDialog* dialog) = 0;
};

// The program's prompter: Qt's own dialogs unless a test has set another.
Prompter& prompter();
// Not owned; null restores Qt's dialogs.
void setPrompter(Prompter* p);

}  // namespace korvane
