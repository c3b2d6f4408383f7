// Korvane: opens one CAN board, configures its ports, sends frames and shows received ones.
#include <QApplication>
#include <string>

#include "bus-utility/ui/korvane_dlg.h"
#include "platform/info_options.h"

namespace {

constexpr const char* kUsage = "Korvane [QT-OPTION]...";
constexpr const char* kDescription =
    "The bus utility of the TQ500 CAN software set: opens one CAN board (a TQ500 card served by\n"
    "tq500drv, or a plain board of the VARNKBX library), configures its ports, sends frames once\n"
    "or cyclically and shows the frames each port receives. It starts with its board\n"
    "configuration.\n";

}  // namespace

int main(int argc, char** argv) {
  // The command line is answered on the terminal before Qt looks for a display.
  const std::string help = platform::windowProgramHelp(
      kUsage, kDescription,
      "TQ500_RUNTIME_DIR, TQ500_LIBRARY_PATH, TQ500_DEBUG_OUTPUT, TQ500_VARNKBX_BOARDS;\n"
      "see Korvane(1).\n");
  platform::WindowCommandLine line = platform::readWindowCommandLine(
      argc, argv, {"Korvane", kUsage, help, "Korvane (TQ500 CAN software set) " TQ500_VERSION "\n", 0});
  if (line.status) return *line.status;
  QApplication app(line.qtArgc, line.qtArgv.data());
  QApplication::setApplicationName(QStringLiteral("Korvane"));
  korvane::CKorvaneDlg dialog;
  dialog.exec();
  return 0;
}
