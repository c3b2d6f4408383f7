/*
 * Builds the Configuration dialog's controls at fixed dialog-unit positions and prepares its
 * working copy in the shared BoardConfigState. Initialisation lists the boards. It then either
 * snapshots the running enable flags and port settings of an open board or fills in defaults, and
 * hands over to OnBoardChange to show the chosen board's ports. The byte edits report losing the
 * focus through the dialog's event filter, which stores their value into the shown port of the
 * working copy. The port handlers and OK and Cancel work on that same copy.
 */
#include "bus-utility/ui/config_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include "bus-utility/core/board_config_state.h"
#include "bus-utility/core/board_listing.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/combo_box.h"
#include "bus-utility/ui/dialog_units.h"
#include "bus-utility/ui/prompter.h"

namespace korvane {

namespace {
// A port's stored baudIndex is a position in this list. Position 0 is the only one under which the
// BT0 and BT1 edits can be enabled.
const char* const kBaudTexts[9] = {"User Define",     "       10K     ", "       20K     ",
                                   "       50K     ", "      125K     ", "      250K     ",
                                   "      500K     ", "      800K     ", "     1000K     "};
}  // namespace

CConfigDlg::CConfigDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Configuration"));
  // The controls must exist before initialisation fills them. The result of OnInitDialog is
  // ignored here; a failed listing is remembered in listingFailed for OK and Cancel.
  createControls();
  OnInitDialog();
}

// The template's controls at their dialog-unit positions, created in its tab order.
void CConfigDlg::createControls() {
  const DialogUnits du(font());
  // Converts template coordinates to pixels using units taken from the dialog's font, so positions
  // follow that font.
  auto place = [&](QWidget* w, double x, double y, double width, double height) {
    w->setGeometry(du.rect(x, y, width, height));
  };
  auto group = [&](const char* text, double x, double y, double width, double height) {
    auto* g = new QGroupBox(QString::fromLatin1(text), this);
    place(g, x, y, width, height);
    // Lowered so the controls placed over the frame stay above it and receive clicks.
    g->lower();
    return g;
  };
  auto label = [&](const char* text, double x, double y, double width) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    l->setAlignment(Qt::AlignCenter);
    place(l, x, y, width, 9);
    return l;
  };
  auto byteEdit = [&](double x, double y) {
    auto* e = new QLineEdit(this);
    e->setAlignment(Qt::AlignCenter);
    place(e, x, y, 26, 13);
    // Each byte edit is filtered by the dialog, so a focus-out stores the typed byte.
    e->installEventFilter(this);
    return e;
  };

  group("Board No.", 7, 4, 237, 30);
  boardCombo = new QComboBox(this);
  boardCombo->setEditable(true);
  keepToItems(boardCombo);
  place(boardCombo, 15, 15, 221, 13);

  group("Port Enable", 7, 38, 237, 36);
  for (int p = 0; p < 8; ++p) {
    portChecks[p] = new QCheckBox(QStringLiteral("Port %1").arg(p + 1), this);
    // Four check boxes per row. For example, port 6 (p = 5) sits in column 1, row 1, at x 74, y
    // 61.
    place(portChecks[p], 17 + (p % 4) * 57, 49 + (p / 4) * 12, 44, 10);
    // clicked fires only on user action, so the setChecked calls in OnBoardChange do not run
    // OnPortCheck.
    connect(portChecks[p], &QCheckBox::clicked, this, [this, p] { OnPortCheck(p); });
  }

  // The bar and the framed pane together form the tab control. The bar ends at 91, one unit into
  // the pane, which starts at 90.
  tabPane = new QFrame(this);
  tabPane->setFrameShape(QFrame::StyledPanel);
  place(tabPane, 7, 90, 237, 78);
  portTabs = new QTabBar(this);
  portTabs->setExpanding(false);
  portTabs->setDrawBase(false);
  place(portTabs, 7, 78, 237, 13);
  // OnBoardChange blocks this signal while it rebuilds the tabs.
  connect(portTabs, &QTabBar::currentChanged, this, [this](int) { OnPortTabChange(); });

  group("Acceptance Code", 13, 95, 112, 38);
  group("Acceptance Mask", 127, 95, 112, 38);
  for (int i = 0; i < 4; ++i) {
    label(QStringLiteral("ACC %1").arg(i).toLatin1().constData(), 17 + i * 27, 105, 26);
    // Code bytes go to fields 0 to 3 and mask bytes to fields 4 to 7, matching the Field
    // enumeration.
    fieldEdits[kAcc0 + i] = byteEdit(17 + i * 27, 115);
  }
  for (int i = 0; i < 4; ++i) {
    label(QStringLiteral("ACM %1").arg(i).toLatin1().constData(), 131 + i * 27, 105, 26);
    fieldEdits[kAcm0 + i] = byteEdit(131 + i * 27, 115);
  }

  group("Baud Rate", 13, 135, 226, 29);
  baudCombo = new QComboBox(this);
  baudCombo->setEditable(true);
  keepToItems(baudCombo);
  place(baudCombo, 19, 146, 76, 13);
  // activated comes only from the user, so code that sets the index calls OnBaudChange itself.
  connect(baudCombo, qOverload<int>(&QComboBox::activated), this, [this](int) { OnBaudChange(); });
  label("BT 0", 104, 148, 20);
  fieldEdits[kBt0] = byteEdit(126, 146);
  label("BT 1", 164, 148, 20);
  fieldEdits[kBt1] = byteEdit(186, 146);

  okButton = new QPushButton(QStringLiteral("OK"), this);
  okButton->setDefault(true);
  place(okButton, 194, 172, 50, 14);
  // accept is overridden to run OnOK, so this button, Enter and any other accept share one path.
  connect(okButton, &QPushButton::clicked, this, [this] { accept(); });

  connect(boardCombo, qOverload<int>(&QComboBox::activated), this, [this](int) { OnBoardChange(); });
  setFixedSize(du.x(251), du.y(192));
}

bool CConfigDlg::OnInitDialog() {
  BoardConfigState& c = boardConfigState();
  ProgramState& s = state();
  const BoardListing listing = ListBoards();
  // Items are inserted even when the listing did not complete, and the error text is shown
  // whenever there is one.
  for (size_t k = 0; k < listing.comboTexts.size(); ++k)
    boardCombo->insertItem(static_cast<int>(k), QString::fromStdString(listing.comboTexts[k]));
  if (!listing.errorText.empty())
    prompter().messageBox(this, QString::fromStdString(listing.errorText), QStringLiteral("Error"),
                          MsgIcon::Error);
  c.listingFailed = !listing.completed;
  // Returns before the bit-rate list and byte fonts are set up, leaving only the board items for
  // OK or Cancel to close over.
  if (!listing.completed) return false;

  for (int i = 0; i < 9; ++i) baudCombo->insertItem(i, QString::fromLatin1(kBaudTexts[i]));
  QFont editFont = font();
  editFont.setPixelSize(15);
  editFont.setWeight(QFont::Normal);
  for (QLineEdit* e : fieldEdits) {
    e->setFont(editFont);
    // Two characters hold one byte in hexadecimal.
    e->setMaxLength(2);
  }

  if (s.boardOpen) {
    c.cfgBoardWasOpen = 1;
    // Snapshot of the running configuration. The working copy starts equal to it, so an unchanged
    // Cancel can tell nothing was edited, and cfgBoardWasOpen lets Cancel reopen this board.
    c.cfgPortEnabled = s.portEnabled;
    c.cfgPortConfig = s.portConfig;
    c.cfgBoardIndex = s.selectedBoard;
    s.boardOpen = 0;  // the caller has stopped the board already
    // setCurrentIndex emits no activated signal, so OnBoardChange is called explicitly below.
    // Because cfgBoardIndex already equals this index, that call keeps the copied enable flags.
    boardCombo->setCurrentIndex(s.selectedBoard);
  } else {
    c.cfgBoardWasOpen = 0;
    c.cfgBoardIndex = 0;
    for (int p = 0; p < kMaxPorts; ++p) {
      // Defaults are code 0, mask all ones, bit-rate index 4, and BT0 and BT1 zero.
      c.cfgPortConfig[p] = PortConfig{0x00000000, 0xFFFFFFFF, 4, 0, 0};
      c.cfgPortEnabled[p] = 0;
    }
    boardCombo->setCurrentIndex(0);
  }
  c.cfgShownPort = 0;
  OnBoardChange();
  return true;
}

int CConfigDlg::fieldOf(const QObject* object) const {
  // Linear search over the ten edits.
  for (int f = 0; f < kFieldCount; ++f)
    if (object == fieldEdits[f]) return f;
  return -1;
}

bool CConfigDlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusOut) {
    const int f = fieldOf(watched);
    if (f >= 0) OnCodeEditKillFocus(f);
  }
  // Returning the base result lets the edit still handle the focus-out itself.
  return QDialog::eventFilter(watched, e);
}

}  // namespace korvane
