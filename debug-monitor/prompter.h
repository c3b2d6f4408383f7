// Message boxes and file dialogs of the debug monitor go through this interface, so tests can
// answer them and record what was asked.
#pragma once
#include <QString>

class QWidget;

namespace monitor {

enum class PromptIcon { None, Information, Warning, Error };

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A box with one OK button.
  virtual void message(QWidget* parent, const QString& text, const QString& caption,
                       PromptIcon icon = PromptIcon::None) = 0;
  // The path to save to; empty when the user cancelled.
  virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& suggested) = 0;
};

// The real one: Qt's message box and file dialog.
class QtPrompter : public Prompter {
 public:
  void message(QWidget* parent, const QString& text, const QString& caption, PromptIcon icon) override;
  QString saveFileName(QWidget* parent, const QString& caption, const QString& suggested) override;
};

}  // namespace monitor
