// TQ500_DEBUG_MONITOR: shows the debug texts of the TQ500 cards and drives one card.
//   TQ500_DEBUG_MONITOR [FILE]   FILE, when given, is opened into the log.
#include <QApplication>
#include <QSettings>
#include <QStringList>

#include "debug-monitor/debug_text.h"
#include "debug-monitor/main_window.h"
#include "debug-monitor/prompter.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString title = QString::fromLatin1(monitor::kMonitorTitle);
  // The class library's profile: "Local AppWizard-Generated Applications", no recent-file list.
  QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
  QCoreApplication::setApplicationName(title);
  QSettings settings;
  const int previewPages = settings.value(QStringLiteral("Settings/PreviewPages"), 0).toInt();

  monitor::QtPrompter prompter;
  monitor::MainWindow window(prompter);
  window.setPreviewPages(previewPages);
  QString error;
  if (!window.registerWindow(&error)) {
    prompter.message(nullptr, error, title, monitor::PromptIcon::Warning);
    return 1;
  }
  // The standard shell commands: a file named on the command line is opened into the log.
  const QStringList args = app.arguments().mid(1);
  for (const QString& arg : args) {
    if (arg.startsWith(QLatin1Char('-'))) continue;
    if (!window.openDocument(arg)) {
      prompter.message(nullptr, QStringLiteral("Failed to open document."), title, monitor::PromptIcon::Warning);
      return 1;
    }
    break;
  }
  window.setWindowTitle(title);
  window.show();
  const int status = app.exec();
  if (window.previewPages() != 0) settings.setValue(QStringLiteral("Settings/PreviewPages"), window.previewPages());
  return status;
}
