/*
 * Builds the firmware update dialog and, when it opens, takes the cards over from the main dialog:
 * it saves whether the main board was open, lists the cards of three editions with their switch
 * numbers in updSwitchNo, activates and initialises the first, and shows its firmware description
 * in the status panes. ProgramState::boardOpen and FirmwareUpdateState::updCardIndex together tell
 * which card is held. OnBoardChange releases the held card before activating another, failureEnd
 * stops it before ending the dialog, and while a download runs a change of card is only recorded.
 */
#include "bus-utility/ui/update_dlg.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include "bus-utility/core/firmware_download.h"
#include "bus-utility/core/firmware_update_state.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/model_table.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/combo_box.h"
#include "bus-utility/ui/dialog_units.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/prompter.h"

namespace korvane {

namespace {

const QString kWarning = QStringLiteral("Warnning");

// Closes a card through the main dialog's StopBoard (it closes because boardOpen is set).
void stopCard(uint8_t switchNo) {
  // Without a main dialog nothing is stopped.
  if (CKorvaneDlg* dlg = theDlg()) dlg->StopBoard(switchNo);
}

// The list entry of the card at `switchNo` of one edition; empty when its model is unknown.
QString cardEntry(uint8_t switchNo, ModelFamily edition) {
  // A nonzero result from TQ500_GetBoardInf, or a model code findModel does not know, gives an
  // empty entry.
  uint32_t vendorId = 0, deviceId = 0, subVendorId = 0, modelCode = 0, subAuxId = 0, irqNo = 0;
  if (bindings().TQ500_GetBoardInf(switchNo, &vendorId, &deviceId, &subVendorId, &modelCode,
                                   &subAuxId, &irqNo) != 0)
    return QString();
  const ModelInfo* model = findModel(edition, modelCode);
  if (!model) return QString();
  // Switch number 3 with a model named X gives "Board No. 3 : X".
  return QString::asprintf("Board No. %d : %s", switchNo, model->name);
}

}  // namespace

CUpdate::CUpdate(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Update Firmware"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  createControls();
}

// Template 147, in dialog units; the status bar takes the bottom of the client area.
void CUpdate::createControls() {
  const DialogUnits du(font());
  boardLabel = new QLabel(QStringLiteral("Board No"), this);
  boardLabel->setGeometry(du.rect(2, 7, 34, 12));
  cardCombo = new QComboBox(this);
  cardCombo->setEditable(true);
  keepToItems(cardCombo);
  cardCombo->setMaxVisibleItems(5);
  const QRect comboRect = du.rect(44, 7, 108, 57);
  // Only the rectangle's position and width are used; the combo takes the height of its own size
  // hint.
  cardCombo->setGeometry(comboRect.left(), comboRect.top(), comboRect.width(),
                         cardCombo->sizeHint().height());
  updateButton = new QPushButton(QStringLiteral("Update"), this);
  // Not auto-default, so pressing Enter in the dialog does not start an update.
  updateButton->setAutoDefault(false);
  updateButton->setGeometry(du.rect(160, 7, 31, 13));
  progressBar = new QProgressBar(this);
  progressBar->setTextVisible(false);
  progressBar->setRange(0, 100);
  progressBar->setValue(0);
  progressBar->setGeometry(du.rect(2, 25, 189, 13));
  setFixedSize(du.x(195), du.y(54));

  connect(updateButton, &QPushButton::clicked, this, [this] { OnUpdate(); });
  // activated fires only for the user's choices; OnInitDialog calls OnBoardChange itself after
  // setCurrentIndex.
  connect(cardCombo, &QComboBox::activated, this, [this](int) { OnBoardChange(); });
}

bool CUpdate::createStatusBar() {
  statusBar = new QStatusBar(this);
  statusBar->setSizeGripEnabled(false);
  const char* texts[3] = {"Update dialog status bar for firmware name",
                          "Update dialog status bar for firmware date",
                          "Update dialog status bar for firmware size"};
  const int widths[3] = {130, 140, 180};
  // The bar is one label's text height plus 6 pixels; each pane is 3 pixels shorter than the bar.
  const int h = QLabel(QStringLiteral("Xg")).sizeHint().height() + 6;
  statusBar->setGeometry(0, height() - h, width(), h);
  // Panes at their own widths from the left, as a status bar lays them out: what does not fit
  // the dialog's width is cut off at its right edge.
  int x = 2;
  for (int i = 0; i < 3; ++i) {
    statusPanes[i] = new QLabel(QString::fromLatin1(texts[i]), statusBar);
    statusPanes[i]->setFrameShape(QFrame::Panel);
    statusPanes[i]->setFrameShadow(QFrame::Sunken);
    statusPanes[i]->setGeometry(x, 2, widths[i], h - 3);
    x += widths[i] + 2;
  }
  return true;
}

bool CUpdate::OnInitDialog() {
  ProgramState& s = state();
  FirmwareUpdateState& u = updateState();
  // The main board's flag is saved for the re-opening at the end, then cleared, so from here
  // boardOpen means the update dialog holds a card.
  u.updMainBoardWasOpen = s.boardOpen;
  s.boardOpen = 0;
  if (!createStatusBar()) {
    failureEnd(QStringLiteral("Create status bar fail!"));
    return true;
  }
  // Without the library no card has been touched, so the dialog ends through OnCancel directly.
  if (!BindTq500Library()) {
    prompter().messageBox(this, QStringLiteral("Load dll file faile!"), kWarning, MsgIcon::Warning);
    OnCancel();
    return true;
  }

  LibraryBindings& lib = bindings();
  u.updSwitchNo.fill(0);
  cardCombo->clear();
  // entry keeps counting across the three calls, so each combo index equals its updSwitchNo index;
  // with 2, 1 and 0 cards, entries 0 and 1 are TQ500 cards and entry 2 is the WZL500 card. Listing
  // stops at the array's size.
  size_t entry = 0;
  auto list = [&](uint8_t count, uint16_t (*switchNoOf)(uint8_t, uint8_t*), ModelFamily edition) {
    for (int i = 0; i < count && entry < u.updSwitchNo.size(); ++i, ++entry) {
      switchNoOf(static_cast<uint8_t>(i), &u.updSwitchNo[entry]);
      // A card whose model is unknown still takes an entry, with empty text, so the indices stay
      // aligned.
      cardCombo->insertItem(static_cast<int>(entry), cardEntry(u.updSwitchNo[entry], edition));
    }
  };
  list(s.tq500Count, lib.GetTQ500BoardSwitchNo, ModelFamily::Card);
  list(s.wzl500Count, lib.GetWZL500BoardSwitchNo, ModelFamily::Wzl500);
  list(s.hrb500Count, lib.GetHRB500BoardSwitchNo, ModelFamily::Hrb500);

  u.updCardIndex = 0;
  uint16_t r = lib.ActiveBoard(u.updSwitchNo[0]);
  if (r != 0) {
    failureEnd(QString::asprintf("Active board error, error code = %d", r));
    return true;
  }
  // boardOpen is set only once ActiveBoard has succeeded, so failureEnd stops the card only when
  // it is active.
  s.boardOpen = 1;
  r = lib.Load_Init(u.updSwitchNo[0]);
  if (r != 0) {
    failureEnd(QString::asprintf("Initial board error, error code = %d", r));
    return true;
  }
  // setCurrentIndex raises no activated signal, so OnBoardChange is called directly; with card 0
  // already held, it only reads the firmware description.
  cardCombo->setCurrentIndex(0);
  updateButton->setEnabled(true);
  OnBoardChange();
  return true;
}

void CUpdate::failureEnd(const QString& text) {
  prompter().messageBox(this, text, kWarning, MsgIcon::Warning);
  ProgramState& s = state();
  // Only a held card is stopped; stopCard closes a card only while boardOpen is set.
  if (s.boardOpen) {
    const FirmwareUpdateState& u = updateState();
    stopCard(u.updSwitchNo[u.updCardIndex]);
    s.boardOpen = 0;
  }
  OnCancel();
}

void CUpdate::OnBoardChange() {
  if (downloading_) {
    // The running download keeps its card; the change is taken up when it ends.
    boardChangeDeferred_ = true;
    return;
  }
  ProgramState& s = state();
  FirmwareUpdateState& u = updateState();
  LibraryBindings& lib = bindings();
  const int sel = cardCombo->currentIndex();
  // An index of -1 (an empty combo) or one past the array does nothing.
  if (sel < 0 || sel >= static_cast<int>(u.updSwitchNo.size())) return;
  const uint8_t chosen = u.updSwitchNo[sel];
  // Choosing the card already held skips straight to reading its firmware description.
  if (!(s.boardOpen && sel == u.updCardIndex)) {
    if (s.boardOpen) {
      const uint8_t held = u.updSwitchNo[u.updCardIndex];
      // The held card is released: Load_RunProgram first, then StopBoard through stopCard.
      lib.Load_RunProgram(held);
      stopCard(held);
    }
    if (lib.ActiveBoard(chosen) != 0) {
      prompter().messageBox(this, QStringLiteral("Active board error!"), kWarning, MsgIcon::Warning);
      // Update is hidden, and updCardIndex points at the chosen card with boardOpen cleared, so
      // nothing is stopped later and choosing the card again retries its activation.
      updateButton->hide();
      s.boardOpen = 0;
      u.updCardIndex = static_cast<uint8_t>(sel);
      return;
    }
    if (lib.Load_Init(chosen) != 0) {
      prompter().messageBox(this, QStringLiteral("Initail board error!"), kWarning, MsgIcon::Warning);
      updateButton->hide();
      s.boardOpen = 1;  // the chosen card is active: StopBoard closes it
      stopCard(chosen);
      s.boardOpen = 0;
      u.updCardIndex = static_cast<uint8_t>(sel);
      return;
    }
    s.boardOpen = 1;
  }
  updateButton->show();
  // The description is stored in updFirmwareInfo; the result code and the stored size are passed
  // on to the panes.
  const uint16_t r = lib.Load_GetFirmwareInfo(chosen, &u.updFirmwareInfo);
  showFirmwareInfo(r, u.updFirmwareInfo.size);
  u.updCardIndex = static_cast<uint8_t>(sel);
}

void CUpdate::showFirmwareInfo(uint16_t result, uint32_t size) {
  const std::array<std::string, 3> texts =
      FirmwarePaneTexts(result, updateState().updFirmwareInfo, size);
  // The texts are converted from the local 8-bit encoding.
  for (int i = 0; i < 3; ++i) setPane(i, QString::fromLocal8Bit(texts[i].c_str()));
}

void CUpdate::setPane(int pane, const QString& text) {
  statusPanes[pane]->setText(text);
  // repaint draws at once, so the panes change even while a handler keeps the thread busy.
  statusPanes[pane]->repaint();
}

}  // namespace korvane
