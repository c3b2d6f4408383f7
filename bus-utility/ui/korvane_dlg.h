// The main dialog: a tab per CAN port with its send list, receive grid and Scrolling button, one
// edit row shared by all ports, and the menus. Its handlers live in files by concern:
//   korvane_dlg.cpp           creation, initialisation, painting, system menu, About, end
//   korvane_dlg_board.cpp     Board Configuration, StartWorkerThreads, StopBoard
//   korvane_dlg_receive.cpp   grid rows, port pages, reception controls, status bar, grid mouse
//   korvane_dlg_send_list.cpp edit row, send list (Add, Modify, Delete, row click)
//   korvane_dlg_send.cpp      Send and the cyclic-send threads' hand-over
//   korvane_dlg_files.cpp     Load/Save Configuration, Save Reception List
//   korvane_dlg_firmware.cpp  Update Firmware
#pragma once
#include <QDialog>
#include <QEvent>
#include <array>
#include <cstdint>

#include "bus-utility/core/grid_row.h"
#include "can_records.h"

class QComboBox;
class QEvent;
class QFont;
class QFrame;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTabBar;
class QTableWidget;

namespace korvane {

class FlexGrid;
class CyclicErrorSink;
struct CyclicStopReport;

// Command identifiers of the menus and the system menu.
enum : int {
  ID_LOAD_CONFIGURATION = 32781,
  ID_SAVE_CONFIGURATION = 32774,
  ID_SAVE_RECEPTION_LIST = 32778,
  ID_UPDATE_FIRMWARE = 32782,
  ID_BOARD_CONFIGURATION = 32775,
  ID_DATA_FORMAT = 32783,
  ID_SOFTWARE_ID_MASK = 32784,
  ID_ABOUT = 32776,
  IDM_ABOUTBOX = 16,
};

// Posted event types: the dialog's private messages. Each announces records that wait for the
// dialog in a store of their own (postPrivateMessage).
enum : int {
  WM_GRID_ROW = 1000 + 100,        // QEvent::User + 100: the display thread's GridRowUpdates
  WM_CYCLIC_STOPPED = 1000 + 101,  // cyclic-send threads stopped their ports after send errors
};

class CKorvaneDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CKorvaneDlg(QWidget* parent = nullptr);
  ~CKorvaneDlg() override;

  // Creation and end (korvane_dlg.cpp).
  bool OnInitDialog();
  void OnPaint();  // runs Board Configuration once, on the first repaint
  void OnSysCommand(int id);
  void OnAbout();
  void OnDataFormat();
  void OnSoftwareIdMask();
  void OnDestroy();

  // Board switching and worker threads (korvane_dlg_board.cpp).
  void OnBoardConfiguration();
  void StartWorkerThreads();
  void StopBoard(int boardNo);  // -1: no board to close
  // The main dialog's own argument to StopBoard: the open board's number, or -1.
  int openBoardNo() const;

  // Receive grids, port pages, reception controls and status bar (korvane_dlg_receive.cpp).
  void OnGridRow(GridRowUpdate* row);  // takes ownership
  void OnTabClick();
  void OnRxPause();
  void OnClear();
  void OnGotoLast();
  void OnAutoScrollCheck(int port);
  void ShowPortPage(int port);
  // The reception button says whether the shown port receives: "Rx Pause" or "Rx Start".
  void showRxCaption();
  void UpdateStatusBar();
  void SetGridHeader(int port);
  GridRowSink& gridRowSink();

  // Edit row and send list (korvane_dlg_send_list.cpp).
  void OnSendListClick(int port, int row);
  void OnAdd();
  void OnModify();
  void OnDelete();
  void OnModeChange();
  void OnRtrChange();
  void OnDlenChange();
  void OnModeEditChange();
  void OnRtrEditChange();
  void OnDlenEditChange();
  void OnDataEditFocus(int field);
  void OnIdEditFocus();
  void OnTimerEditFocus();
  void StoreFieldsIntoRow(int port, int row);
  void LoadRowIntoFields(int port, int row);
  // Wires the edit row's selection, typing and focus notices, its typing limits and the lists'
  // clicks beside the rows and pixel scrolling; safe to call more than once.
  void connectEditRow();
  void setIdLimit(int characters);

  // Sending (korvane_dlg_send.cpp).
  void OnSend();
  // Row r of port p, as Send, Modify and Delete start, stop and release them; false on failure
  // (the message has been shown).
  bool startRow(int port, int row, const CanPacket& frame, int32_t timer);
  bool stopRow(int port, int row);
  bool releaseSlot(int port, int slot);
  int activeSlotOfRow(int port, int row) const;  // -1 when no active slot sends it
  // Every cyclic slot freed and its row's Status cell emptied, no row running, the Send caption
  // "Send": what a board set-up, a loading and the firmware update leave before they reopen.
  void endCyclicSending();
  // Posts a cyclic-send thread's stop to this dialog (StartWorkerThreads passes it).
  CyclicErrorSink& cyclicErrorSink();

  // Files (korvane_dlg_files.cpp).
  void OnLoadConfiguration();
  void OnSaveConfiguration();
  void OnSaveReceptionList();

  // Firmware (korvane_dlg_firmware.cpp).
  void OnUpdateFirmware();

  // Controls of the template.
  QMenuBar* menuBar = nullptr;
  QComboBox* modeCombo = nullptr;  // 1093
  QComboBox* rtrCombo = nullptr;   // 1092
  QComboBox* dlenCombo = nullptr;  // 1091
  QLineEdit* idEdit = nullptr;     // 1009
  std::array<QLineEdit*, 8> dataEdits{};  // 1012..1019
  QLineEdit* timerEdit = nullptr;  // 1020
  QPushButton* addButton = nullptr;
  QPushButton* modifyButton = nullptr;
  QPushButton* deleteButton = nullptr;
  QPushButton* sendButton = nullptr;
  QPushButton* rxPauseButton = nullptr;
  QPushButton* clearButton = nullptr;
  QPushButton* gotoLastButton = nullptr;
  QTabBar* tabControl = nullptr;  // 1001
  QFrame* tabPane = nullptr;      // the tab control's body, behind the pages
  std::array<QLabel*, 13> labels{};
  QStatusBar* statusBar = nullptr;
  std::array<QLabel*, 5> statusPanes{};

  // Created for the eight ports.
  std::array<QTableWidget*, 8> sendLists{};
  std::array<FlexGrid*, 8> grids{};
  std::array<QPushButton*, 8> scrollButtons{};
  int selectedRow = -1;
  // Data rows written into each grid since the dialog was made: the rows shown, as the receive
  // benchmark counts them.
  std::array<uint64_t, 8> rowsWritten{};

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;  // grid mouse handling
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;  // Enter does nothing
  void done(int result) override;             // Escape and the close box end the program

 private:
  void createControls();
  void widenModeCombo();
  bool handleGridMouse(int port, QEvent* e);  // PreTranslateMessage for the grids
  void dispatchCyclicStops();
  void OnCyclicStopped(const CyclicStopReport& report);
  void dispatchGridRowEvent(QEvent* e);
  class RowPoster;
  RowPoster* rowPoster_ = nullptr;
  class CyclicStopPoster;
  CyclicStopPoster* cyclicStopPoster_ = nullptr;
  bool destroyed_ = false;
};

// The one main dialog, set while it exists (the worker threads post to it).
CKorvaneDlg* theDlg();

}  // namespace korvane
