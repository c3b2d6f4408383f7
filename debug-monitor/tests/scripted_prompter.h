// A prompter for tests: answers file dialogs from a script and records every message.
#pragma once
#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "debug-monitor/prompter.h"

namespace monitortest {

struct Shown {
  QString text;
  QString caption;
  monitor::PromptIcon icon;
};

class ScriptedPrompter : public monitor::Prompter {
 public:
  void message(QWidget*, const QString& text, const QString& caption, monitor::PromptIcon icon) override {
    shown.push_back({text, caption, icon});
    if (onMessage) onMessage(shown.back());
  }
  QString saveFileName(QWidget*, const QString& caption, const QString& suggested) override {
    saveCaptions.push_back(caption);
    saveSuggested.push_back(suggested);
    if (saveAnswers.empty()) return {};
    QString answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
  }

  std::vector<Shown> shown;
  std::function<void(const Shown&)> onMessage;  // runs while the "box" is up
  std::deque<QString> saveAnswers;
  std::vector<QString> saveCaptions;
  std::vector<QString> saveSuggested;
};

}  // namespace monitortest
