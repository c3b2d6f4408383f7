/*
 * Stands in for the user at every prompt. Each call first records what was asked, then takes the
 * next scripted answer from the front of its queue, so answers are used in the order the code
 * asks. An empty queue gives the default: Yes for questions, an empty name for file questions,
 * rejection for modal dialogs.
 */
#include "scripted_prompter.h"

#include <QDialog>

namespace korvane::test {

int ScriptedPrompter::messageBox(QWidget*, const QString& text, const QString& caption,
                                 MsgIcon icon, MsgButtons buttons) {
  messages.push_back({text, caption, icon, buttons});
  // OK-only messages never use up an answer, so the scripted answers line up with the questions
  // alone.
  if (buttons == MsgButtons::Ok) return IDOK;
  if (answers.empty()) return IDYES;
  int a = answers.front();
  answers.pop_front();
  return a;
}

QString ScriptedPrompter::openFileName(QWidget*, const QString& caption, const QString&,
                                       const QString&) {
  fileCaptions.push_back(caption);
  if (openNames.empty()) return {};
  QString name = openNames.front();
  openNames.pop_front();
  return name;
}

QString ScriptedPrompter::saveFileName(QWidget*, const QString& caption, const QString&,
                                       const QString&) {
  fileCaptions.push_back(caption);
  if (saveNames.empty()) return {};
  QString name = saveNames.front();
  saveNames.pop_front();
  return name;
}

int ScriptedPrompter::runModal(QDialog* dialog) {
  modalTitles.push_back(dialog->windowTitle());
  if (modalScripts.empty()) return QDialog::Rejected;
  // The script is taken off the queue before it runs, so a dialog it opens gets the next script.
  auto script = std::move(modalScripts.front());
  modalScripts.pop_front();
  return script(dialog);
}

QString ScriptedPrompter::transcript() const {
  QString all;
  for (const RecordedMessage& m : messages) all += m.caption + "|" + m.text + "\n";
  return all;
}

}  // namespace korvane::test
