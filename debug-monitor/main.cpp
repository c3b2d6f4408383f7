// TQ500_DEBUG_MONITOR: shows the debug texts of the TQ500 cards and drives one card.
//   TQ500_DEBUG_MONITOR [FILE]   FILE, when given, is opened into the log.
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <memory>
#include <string>
#include <vector>

#include "debug-monitor/main_frame.h"
#include "debug-monitor/prompter.h"
#include "platform/info_options.h"

namespace {

constexpr const char* kUsage = "TQ500_DEBUG_MONITOR [QT-OPTION]... [FILE]";
constexpr const char* kDescription =
    "The debug monitor of the TQ500 CAN software set: shows the debug texts that the firmware of\n"
    "the TQ500 cards emits, whichever program holds the card; takes a card from its Board menu,\n"
    "sends it free-text commands and resets it. FILE, when given, is opened into the log.\n";

class CTQ500_DEBUG_MONITORApp : public QApplication {
 public:
  CTQ500_DEBUG_MONITORApp(int& argc, char** argv) : QApplication(argc, argv) {}

  // The profile, the frame and its window, the file named on the command line; false ends the
  // program.
  bool InitInstance(const std::vector<std::string>& files) {
    const QString title = monitor::monitorTitle();
    // The class library's profile: "Local AppWizard-Generated Applications", no recent-file list.
    setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    setApplicationName(title);
    settings_ = std::make_unique<QSettings>();
    frame_ = std::make_unique<monitor::CMainFrame>(prompter_);
    frame_->setPreviewPages(settings_->value(QStringLiteral("Settings/PreviewPages"), 0).toInt());
    QString error;
    if (!frame_->registerWindow(&error)) {
      prompter_.message(nullptr, error, title, monitor::PromptIcon::Warning);
      return false;
    }
    // The standard shell commands: a file named on the command line is opened into the log.
    if (!files.empty() && !frame_->OpenDocumentFile(QFile::decodeName(files.front().c_str()))) return false;
    frame_->setWindowTitle(title);
    frame_->show();
    return true;
  }

  // The print preview's page count goes back to the profile.
  void ExitInstance() {
    if (frame_->previewPages() != 0) settings_->setValue(QStringLiteral("Settings/PreviewPages"), frame_->previewPages());
  }

 private:
  monitor::QtPrompter prompter_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<monitor::CMainFrame> frame_;
};

}  // namespace

int main(int argc, char** argv) {
  // The command line is answered on the terminal before Qt looks for a display.
  const std::string help = platform::windowProgramHelp(
      kUsage, kDescription,
      "TQ500_RUNTIME_DIR, TQ500_LIBRARY_PATH, TQ500_DEBUG_OUTPUT;\nsee TQ500_DEBUG_MONITOR(1).\n");
  platform::WindowCommandLine line = platform::readWindowCommandLine(
      argc, argv,
      {"TQ500_DEBUG_MONITOR", kUsage, help, "TQ500_DEBUG_MONITOR (TQ500 CAN software set) " TQ500_VERSION "\n", 1});
  if (line.status) return *line.status;
  CTQ500_DEBUG_MONITORApp theApp(line.qtArgc, line.qtArgv.data());
  if (!theApp.InitInstance(line.operands)) return 1;
  const int status = theApp.exec();
  theApp.ExitInstance();
  return status;
}
