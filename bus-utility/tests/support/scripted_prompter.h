// A prompter that answers from a script and records every message, file question and modal run.
#pragma once
#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "bus-utility/ui/prompter.h"

namespace korvane::test {

struct RecordedMessage {
  QString text;
  QString caption;
  MsgIcon icon;
  MsgButtons buttons;
};

class ScriptedPrompter : public Prompter {
 public:
  ScriptedPrompter() { setPrompter(this); }
  ~ScriptedPrompter() override { setPrompter(nullptr); }

  // Answers to questions (Yes/No), in order; IDYES when none is left.
  std::deque<int> answers;
  // File names handed out by the open/save questions, in order; empty = the user cancelled.
  std::deque<QString> openNames;
  std::deque<QString> saveNames;
  // Called with each modally run dialog; returns its result. Without a script the dialog is
  // rejected at once (as Esc would).
  std::deque<std::function<int(QDialog*)>> modalScripts;

  std::vector<RecordedMessage> messages;
  std::vector<QString> fileCaptions;
  std::vector<QString> modalTitles;

  int messageBox(QWidget*, const QString& text, const QString& caption, MsgIcon icon,
                 MsgButtons buttons) override;
  QString openFileName(QWidget*, const QString& caption, const QString&, const QString&) override;
  QString saveFileName(QWidget*, const QString& caption, const QString&, const QString&) override;
  int runModal(QDialog* dialog) override;

  // "caption|text" of every message so far, one per line, for compact assertions.
  QString transcript() const;
};

}  // namespace korvane::test
