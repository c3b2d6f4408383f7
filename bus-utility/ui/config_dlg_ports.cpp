/*
 * Handles the Configuration dialog's board, tab, check box, bit-rate and byte-field changes, all
 * reading and writing the working copy in BoardConfigState. The tab bar's current index names the
 * port shown, while cfgShownPort remembers the port whose bytes the edits hold. A tab switch
 * therefore first stores the edits into the old port, then fills them from the new one. The ten
 * edits map onto each port's record as four code bytes, four mask bytes and the two BT bytes
 * through readField and writeField.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTabBar>

#include "bus-utility/core/board_config_state.h"
#include "bus-utility/core/hex_byte.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/config_dlg.h"

namespace korvane {

namespace {

// The record is packed: its 32-bit fields are read and written whole, never referenced in place.
uint8_t readField(const PortConfig& config, int field) {
  // For example, field 5 is mask byte 1, as fieldByte numbers the bytes.
  if (field < CConfigDlg::kAcm0) return fieldByte(config.accCode, field - CConfigDlg::kAcc0);
  if (field < CConfigDlg::kBt0) return fieldByte(config.accMask, field - CConfigDlg::kAcm0);
  return field == CConfigDlg::kBt0 ? config.bt0 : config.bt1;
}

void writeField(PortConfig& config, int field, uint8_t value) {
  if (field < CConfigDlg::kAcm0)
    config.accCode = withFieldByte(config.accCode, field - CConfigDlg::kAcc0, value);
  else if (field < CConfigDlg::kBt0)
    config.accMask = withFieldByte(config.accMask, field - CConfigDlg::kAcm0, value);
  else if (field == CConfigDlg::kBt0)
    config.bt0 = value;
  else
    config.bt1 = value;
}

// Text in hexByteText's form, used by every edit that shows a stored byte.
QString byteText(uint8_t v) { return QString::fromStdString(hexByteText(v)); }

}  // namespace

int CConfigDlg::shownPort() const { return portTabs->currentIndex(); }

// The eight code and mask edits show the port's bytes.
void CConfigDlg::showPortBytes(int port) {
  const PortConfig& config = boardConfigState().cfgPortConfig[port];
  // Fills only the eight code and mask edits; OnBaudChange fills BT0 and BT1.
  for (int f = kAcc0; f < kBt0; ++f) fieldEdits[f]->setText(byteText(readField(config, f)));
}

// Code, mask and bit rate follow the port's enable flag; the BT edits only ever get disabled
// here, OnBaudChange enables them.
void CConfigDlg::setPortFieldsEnabled(int port) {
  const bool enabled = boardConfigState().cfgPortEnabled[port] != 0;
  for (int f = kAcc0; f < kBt0; ++f) fieldEdits[f]->setEnabled(enabled);
  baudCombo->setEnabled(enabled);
  if (!enabled) {
    fieldEdits[kBt0]->setEnabled(false);
    fieldEdits[kBt1]->setEnabled(false);
  }
}

// Parses all ten edits into the port's record and leaves the bit-rate index untouched.
void CConfigDlg::storeFields(int port) {
  PortConfig& config = boardConfigState().cfgPortConfig[port];
  for (int f = 0; f < kFieldCount; ++f)
    writeField(config, f, parseHexByte(fieldEdits[f]->text().toStdString()));
}

void CConfigDlg::OnBoardChange() {
  BoardConfigState& c = boardConfigState();
  const int pos = boardCombo->currentIndex();
  // A negative index means no item is chosen. Indexes past the board table are ignored too.
  if (pos < 0 || pos >= kMaxBoards) return;
  // Choosing another board clears every enable flag, while reselecting the same board keeps them.
  if (pos != c.cfgBoardIndex) c.cfgPortEnabled = {};
  c.cfgBoardIndex = static_cast<uint8_t>(pos);
  const BoardEntry& entry = state().boardTable[pos];
  setWindowTitle(QStringLiteral("Configuration -- %1").arg(QString::fromStdString(entry.modelName)));
  {
    // Blocked so that removing and inserting tabs does not run OnPortTabChange, which would store
    // the edits into a port while the tabs are half rebuilt.
    const QSignalBlocker block(portTabs);
    while (portTabs->count() > 0) portTabs->removeTab(0);
    for (int p = 0; p < entry.portCount && p < kMaxPorts; ++p)
      portTabs->insertTab(p, QStringLiteral(" Port %1 ").arg(p + 1));
    portTabs->setCurrentIndex(0);
  }
  for (int p = 0; p < kMaxPorts; ++p) {
    // Check boxes past the board's port count are disabled but still show their flag.
    portChecks[p]->setEnabled(p < entry.portCount);
    portChecks[p]->setChecked(c.cfgPortEnabled[p] != 0);
  }
  // Port 0 is shown after a rebuild, and cfgShownPort is reset to match, so the next tab switch
  // stores into port 0.
  c.cfgShownPort = 0;
  showPortBytes(0);
  setPortFieldsEnabled(0);
  // setCurrentIndex emits no activated signal, so OnBaudChange runs explicitly to refresh the BT
  // edits and store the index.
  baudCombo->setCurrentIndex(c.cfgPortConfig[0].baudIndex);
  OnBaudChange();
}

void CConfigDlg::OnBaudChange() {
  BoardConfigState& c = boardConfigState();
  const int k = shownPort();
  const int selected = baudCombo->currentIndex();
  if (k < 0 || k >= kMaxPorts || selected < 0) return;  // no port shown: nothing to store
  PortConfig& config = c.cfgPortConfig[k];
  fieldEdits[kBt0]->setText(byteText(config.bt0));
  fieldEdits[kBt1]->setText(byteText(config.bt1));
  // BT0 and BT1 are editable only for an enabled port under "User Define" (index 0). For any other
  // rate they still show the stored bytes but stay disabled.
  const bool userTiming = c.cfgPortEnabled[k] && selected == 0;
  fieldEdits[kBt0]->setEnabled(userTiming);
  fieldEdits[kBt1]->setEnabled(userTiming);
  // Stored even when the BT edits end up disabled, so the chosen rate is always kept for the port.
  config.baudIndex = static_cast<uint8_t>(selected);
}

void CConfigDlg::OnPortTabChange() {
  BoardConfigState& c = boardConfigState();
  const int n = shownPort();
  if (n < 0 || n >= kMaxPorts) return;
  // The edits still hold the previous port's bytes and must be stored before the refill.
  // cfgShownPort is updated last for the same reason.
  if (n != c.cfgShownPort) storeFields(c.cfgShownPort);
  showPortBytes(n);
  setPortFieldsEnabled(n);
  baudCombo->setCurrentIndex(c.cfgPortConfig[n].baudIndex);
  OnBaudChange();
  c.cfgShownPort = static_cast<uint8_t>(n);
}

void CConfigDlg::OnPortCheck(int port) {
  BoardConfigState& c = boardConfigState();
  c.cfgPortEnabled[port] = portChecks[port]->isChecked() ? 1 : 0;
  // The flag is stored for any port, but the edits show only the current tab's port, so they are
  // refreshed just for that one.
  if (port != shownPort()) return;
  setPortFieldsEnabled(port);
  baudCombo->setCurrentIndex(c.cfgPortConfig[port].baudIndex);
  OnBaudChange();
}

void CConfigDlg::OnCodeEditKillFocus(int field) {
  const int k = shownPort();
  if (k < 0 || k >= kMaxPorts) return;
  // At most eight characters are parsed. The edit is then rewritten in hexByteText's form, and the
  // value goes into the shown port's record.
  const uint8_t value = parseHexByte(fieldEdits[field]->text().left(8).toStdString());
  fieldEdits[field]->setText(byteText(value));
  writeField(boardConfigState().cfgPortConfig[k], field, value);
}

}  // namespace korvane
