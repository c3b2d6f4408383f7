// File commands: Save Configuration, Load Configuration and Save Reception List.
#include <QFile>
#include <QTabBar>
#include <QTableWidget>

#include "bus-utility/core/config_board_opening.h"
#include "bus-utility/core/config_file_reader.h"
#include "bus-utility/core/config_file_writer.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/output_file.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/reception_list.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/prompter.h"
#include "bus-utility/ui/report_list.h"

namespace korvane {

namespace {

void warn(QWidget* owner, const QString& text) {
  prompter().messageBox(owner, text, QStringLiteral("Warnning"), MsgIcon::Warning);
}

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Caps a board's port count at kMaxPorts so the per-port arrays are never indexed past their end;
// 3 stays 3, anything above kMaxPorts becomes kMaxPorts.
int portCountOf(const BoardEntry& entry) {
  return entry.portCount < kMaxPorts ? entry.portCount : kMaxPorts;
}

// Builds the setup written to disk from the selected board and, for each of its ports, the enabled
// flag, the configuration, the send-list cells (at most kSendListRows), the data-format rules and
// the ID filter. The caller has checked that a board is open and that selectedBoard is below
// kMaxBoards.
ConfigSetup setupForSave(const CKorvaneDlg& dlg) {
  const ProgramState& s = state();
  const BoardEntry& entry = s.boardTable[s.selectedBoard];
  ConfigSetup setup;
  setup.modelName = entry.modelName;
  setup.boardNo = entry.boardNo;
  for (int p = 0; p < portCountOf(entry); ++p) {
    ConfigPort port;
    port.enabled = s.portEnabled[p] != 0;
    port.config = s.portConfig[p];
    const QTableWidget* list = dlg.sendLists[p];
    for (int r = 0; r < list->rowCount() && r < kSendListRows; ++r) {
      RowCells cells;
      for (int c = 0; c < kSendListColumns; ++c) cells[c] = cellText(list, r, c).toStdString();
      port.rows.push_back(sendRowFromCells(cells));
    }
    const DataFormatTable& rules = s.dataFormats[p];
    for (int k = 0; k < rules.count && k < kMaxRules; ++k) {
      ConfigRule rule;
      rule.id = rules.id[k];
      for (int i = 0; i < 8; ++i) rule.format[i] = static_cast<ByteFormat>(rules.format[k][i].load());
      port.rules.push_back(rule);
    }
    port.filterType = s.idFilterType[p];
    const IdFilterTable& filter = s.idFilters[p];
    for (int k = 0; k < filter.count && k < kMaxFilterIds; ++k) port.filterIds.push_back(filter.id[k]);
    setup.ports.push_back(std::move(port));
  }
  return setup;
}

// Reception and cyclic transmission of every port stop; the slots' Status cells are emptied and
// no row is left running. The reception button says so, for a load that fails leaves it so.
void quietPorts(CKorvaneDlg& dlg) {
  ProgramState& s = state();
  // The flags are cleared before showRxCaption so that it reads them as stopped.
  for (int p = 0; p < kMaxPorts; ++p) s.rxRunning[p] = 0;
  dlg.endCyclicSending();
  dlg.showRxCaption();
}

// Copies one parsed port into the program state. Rule and filter entries are written from index 0
// and the count is set to the new size, so older entries past it are ignored.
void applyPort(CKorvaneDlg& dlg, int p, const ConfigPort& port) {
  ProgramState& s = state();
  s.portEnabled[p] = port.enabled ? 1 : 0;
  s.portConfig[p] = port.config;
  QTableWidget* list = dlg.sendLists[p];
  // Old rows go first, so a file with fewer rows leaves none of the previous list behind.
  list->setRowCount(0);
  for (int r = 0; r < static_cast<int>(port.rows.size()); ++r) {
    list->insertRow(r);
    const RowCells cells = loadedRowCells(port.rows[r], r);
    for (int c = 0; c < kSendListColumns; ++c) setCellText(list, r, c, QString::fromStdString(cells[c]));
  }
  DataFormatTable& rules = s.dataFormats[p];
  const int ruleCount = static_cast<int>(port.rules.size());
  for (int k = 0; k < ruleCount; ++k) {
    rules.id[k] = port.rules[k].id;
    for (int i = 0; i < 8; ++i) rules.format[k][i] = static_cast<uint8_t>(port.rules[k].format[i]);
  }
  rules.count = static_cast<uint8_t>(ruleCount);
  IdFilterTable& filter = s.idFilters[p];
  const int idCount = static_cast<int>(port.filterIds.size());
  for (int k = 0; k < idCount; ++k) filter.id[k] = port.filterIds[k];
  filter.count = static_cast<uint8_t>(idCount);
  // If the file gave no filter type, the port keeps its current type.
  if (port.filterType != kFilterTypeNotGiven) s.idFilterType[p] = port.filterType;
}

// Shows a loaded setup: one tab per port of the board and each port applied. Reception and cyclic
// sending then stop before reception is set running again on every port the file enables.
void applyWorkingCopy(CKorvaneDlg& dlg, const ConfigSetup& copy, const BoardEntry& entry) {
  ProgramState& s = state();
  const int ports = portCountOf(entry);
  while (dlg.tabControl->count() > 0) dlg.tabControl->removeTab(0);
  for (int p = 0; p < ports; ++p) dlg.tabControl->addTab(QStringLiteral(" Port %1 ").arg(p + 1));
  for (int p = 0; p < ports; ++p) applyPort(dlg, p, copy.ports[p]);
  quietPorts(dlg);
  // This must follow quietPorts, which zeroes every rxRunning flag; in the reverse order all
  // reception would stay stopped.
  for (int p = 0; p < kMaxPorts; ++p) s.rxRunning[p] = copy.ports[p].enabled ? 1 : 0;
  dlg.setWindowTitle(QStringLiteral("Korvane -- %1").arg(QString::fromStdString(entry.modelName)));
  dlg.UpdateStatusBar();
  dlg.ShowPortPage(s.currentPort);
  bool anyEnabled = false;
  for (uint8_t e : s.portEnabled) anyEnabled = anyEnabled || e;
  // Worker threads start only when at least one port is enabled.
  if (anyEnabled) dlg.StartWorkerThreads();
}

}  // namespace

void CKorvaneDlg::OnSaveConfiguration() {
  ProgramState& s = state();
  // Nothing is saved without an open board, and the board index is checked before setupForSave
  // uses it.
  if (!s.boardOpen || s.selectedBoard >= kMaxBoards) return;
  const QString path = prompter().saveFileName(this, QStringLiteral("Save As"),
                                               QStringLiteral("TXT file(*.txt)"), QStringLiteral("txt"));
  if (path.isEmpty()) return;
  if (saveWholeFile(localPath(path), formatConfiguration(setupForSave(*this))) != SaveResult::Saved)
    warn(this, QStringLiteral("Save database file failure"));
}

void CKorvaneDlg::OnLoadConfiguration() {
  ProgramState& s = state();
  const QString path = prompter().openFileName(this, QStringLiteral("Open"),
                                               QStringLiteral("TXT File (*.txt)"), QString());
  if (path.isEmpty()) return;
  // Ports are quieted as soon as a file is chosen, so every failure below returns with reception
  // and cyclic sending stopped.
  quietPorts(*this);

  std::string text;
  // The working copy starts from the current port configurations, and the parser fills it from the
  // file text. A read error skips the parse.
  ConfigSetup copy = workingCopyFrom(s.portConfig);
  ConfigError error = readConfigurationFile(localPath(path), text);
  if (error == ConfigError::None) error = parseConfiguration(text, copy);
  if (error != ConfigError::None) {
    warn(this, QString::fromLatin1(configErrorText(error)));
    return;
  }
  const int index = findBoardForFile(s, copy.modelName, copy.boardNo);
  // A negative index means that no listed board matches the file's model name and board number.
  if (index < 0) {
    warn(this, QStringLiteral("Can't find the specificed board"));
    return;
  }

  // The open board is stopped before the library is bound again; for a plain model its interrupt
  // is removed first. boardOpen is cleared, so a failure below leaves no board marked open.
  if (s.boardOpen) {
    if (s.selectedBoard < kMaxBoards) {
      const BoardEntry& open = s.boardTable[s.selectedBoard];
      if (isPlainModel(open.modelName) && bindings().RemoveIrq) bindings().RemoveIrq(open.boardNo);
      StopBoard(open.boardNo);
    } else {
      StopBoard(-1);
    }
    s.boardOpen = 0;
  }

  const std::string bindFailure = bindLibraryForFile(isCardModel(copy.modelName));
  if (!bindFailure.empty()) {
    warn(this, QString::fromStdString(bindFailure));
    return;
  }
  const FileOpeningOutcome opened = openBoardForFile(s, copy, index);
  // A non-empty message means the opening failed; closeAgain says the board was left started and
  // must be stopped.
  if (!opened.message.empty()) {
    warn(this, QString::fromStdString(opened.message));
    if (opened.closeAgain) {
      StopBoard(copy.boardNo);
      s.boardOpen = 0;
    }
    return;
  }
  applyWorkingCopy(*this, copy, s.boardTable[index]);
}

// Writes one file for each enabled port that has received rows, named from the chosen path and the
// port index. Grid row 0 is the header, so rows 1 to rxRowCount are written; the first failure
// ends the whole command.
void CKorvaneDlg::OnSaveReceptionList() {
  const QString path = prompter().saveFileName(this, QStringLiteral("Save As"),
                                               QStringLiteral("CSV file(*.csv)"), QStringLiteral("csv"));
  if (path.isEmpty()) return;
  const std::string chosen = localPath(path);
  ProgramState& s = state();
  for (int p = 0; p < kMaxPorts; ++p) {
    if (!s.portEnabled[p] || s.rxRowCount[p] == 0) continue;
    OutputFile file(receptionFileName(chosen, p));
    if (!file.isOpen()) {
      warn(this, QStringLiteral("Save database file failure"));
      return;
    }
    // The count is read again for every row: the display thread goes on adding rows.
    for (uint32_t row = 1; row <= s.rxRowCount[p]; ++row) {
      std::array<std::string, kReceptionFields> cells;
      for (int c = 0; c < kReceptionFields; ++c)
        cells[c] = grids[p]->TextMatrix(static_cast<int>(row), c + 1).toLatin1().toStdString();
      if (!file.write(receptionLine(cells))) {
        warn(this, QStringLiteral("Save database file failure"));
        return;
      }
    }
  }
}

}  // namespace korvane
