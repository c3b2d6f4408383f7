/*
 * Updates the firmware of the held card: the user picks a file, which is checked, read and given a
 * CRC, then DownloadFirmware sends it while pauseWithMessages keeps painting and timers going and
 * the callbacks move the progress bar. While the download runs, downloading_ blocks a second
 * OnUpdate and makes card changes and leaving wait. After a failure those waiting requests are
 * taken up; after success the dialog ends. A message's caption and icon depend on the kind of
 * failure.
 */
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bus-utility/core/firmware_download.h"
#include "bus-utility/core/firmware_file.h"
#include "bus-utility/core/firmware_update_state.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/ui/message_pump.h"
#include "bus-utility/ui/prompter.h"
#include "bus-utility/ui/update_dlg.h"

namespace korvane {

namespace {

const char* failureText(DownloadResult r) {
  switch (r) {
    case DownloadResult::DownloadModeFailed: return "Download Firmware Error";
    case DownloadResult::DeleteFailed: return "Delete old firmware error!";
    case DownloadResult::InfoFailed: return "Can't download firmware Information!";
    case DownloadResult::DataFailed: return "Can't download firmware!";
    case DownloadResult::Ok: break;
  }
  // Ok has no failure text.
  return "";
}

}  // namespace

void CUpdate::OnUpdate() {
  // Events are dispatched during the download, so this keeps a second download from starting
  // inside the first.
  if (downloading_) return;
  const QString path = prompter().openFileName(this, QStringLiteral("Open"),
                                               QStringLiteral("Execution Files (*.exe)"), QString());
  // Repaints so the area under the closed file dialog is redrawn before the file is read.
  repaint();
  if (path.isEmpty()) return;

  FirmwareFileReader file;
  // encodeName gives the path in the file system's 8-bit encoding.
  switch (file.open(QFile::encodeName(path).toStdString())) {
    case FirmwareFileResult::OpenFailed:
      prompter().messageBox(this, QStringLiteral("Open File %1 Error").arg(path), kAppCaption,
                            MsgIcon::None);
      return;
    case FirmwareFileResult::StatusFailed:
      prompter().messageBox(this, QStringLiteral("Get File Status Error"), kAppCaption, MsgIcon::None);
      return;
    case FirmwareFileResult::TooLarge:
      prompter().messageBox(this, QStringLiteral("File Size is too large"), kAppCaption, MsgIcon::None);
      return;
    case FirmwareFileResult::Ok: break;
  }
  FirmwareInfo info = file.describe();
  // Update stays disabled until the download ends or a step fails.
  updateButton->setEnabled(false);
  std::vector<uint8_t> data;
  if (!file.readAll(&data)) {
    file.close();
    prompter().messageBox(this, QStringLiteral("Can't load firmware!"), QStringLiteral("Warnning"),
                          MsgIcon::Warning);
    updateButton->setEnabled(true);
    return;
  }
  // The CRC covers the whole file data read above.
  info.crc = FirmwareCrc(data);
  file.close();

  FirmwareUpdateState& u = updateState();
  // The card the dialog holds, taken from updCardIndex.
  const uint8_t card = u.updSwitchNo[u.updCardIndex];
  DownloadCallbacks progress;
  progress.pause = pauseWithMessages;
  // A range of 0..0 (a one-block file) would draw a busy bar: 0..1 shows it empty at 0.
  progress.setRange = [this](uint16_t maximum) {
    progressBar->setRange(0, std::max<int>(maximum, 1));
  };
  progress.setPosition = [this](uint16_t position) { progressBar->setValue(position); };
  downloading_ = true;
  const DownloadResult r = DownloadFirmware(card, info, data, progress);
  // Swapping with an empty vector frees the data's memory at once, not only its contents.
  std::vector<uint8_t>().swap(data);
  if (r != DownloadResult::Ok) {
    // A failure to enter download mode shows the application's caption and no icon; the other
    // failures show a warning.
    prompter().messageBox(this, QString::fromLatin1(failureText(r)),
                          r == DownloadResult::DownloadModeFailed ? kAppCaption
                                                                  : QStringLiteral("Warnning"),
                          r == DownloadResult::DownloadModeFailed ? MsgIcon::None : MsgIcon::Warning);
    progressBar->setValue(0);
    // The card is restarted after the failure, before Update is enabled again.
    RestartFirmwareAfterFailure(card, pauseWithMessages);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    updateButton->setEnabled(true);
    downloading_ = false;
    pauseWithMessages();  // may take up a change of card or the leaving asked for meanwhile
    takeUpDeferred();
    return;
  }
  pauseWithMessages();
  const uint16_t infoResult = bindings().Load_GetFirmwareInfo(card, &u.updFirmwareInfo);
  showFirmwareInfo(infoResult, info.size);
  downloading_ = false;
  boardChangeDeferred_ = cancelDeferred_ = false;  // the dialog is left now in any case
  prompter().messageBox(this, QStringLiteral("Download OK!"), QStringLiteral("Information"),
                        MsgIcon::Information);
  progressBar->setValue(0);
  updateButton->setEnabled(true);
  // Success always ends the dialog through OnCancel.
  OnCancel();
}

// A change of card or a leaving asked for during the download, in the order that matters:
// leaving wins.
void CUpdate::takeUpDeferred() {
  const bool cancel = cancelDeferred_;
  const bool change = boardChangeDeferred_;
  // Both flags are cleared before either handler runs, so no request is taken up twice.
  cancelDeferred_ = boardChangeDeferred_ = false;
  if (cancel) OnCancel();
  else if (change) OnBoardChange();
}

}  // namespace korvane
