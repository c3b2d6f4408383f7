#include "bus-utility/ui/korvane_dlg.h"

namespace korvane {
void CKorvaneDlg::OnGridRow(GridRowUpdate* row) { delete row; }
void CKorvaneDlg::OnTabClick() {}
void CKorvaneDlg::OnRxPause() {}
void CKorvaneDlg::OnClear() {}
void CKorvaneDlg::OnGotoLast() {}
void CKorvaneDlg::OnAutoScrollCheck(int) {}
void CKorvaneDlg::ShowPortPage(int) {}
void CKorvaneDlg::UpdateStatusBar() {}
void CKorvaneDlg::SetGridHeader(int) {}
void CKorvaneDlg::dispatchGridRowEvent(QEvent*) {}
GridRowSink& CKorvaneDlg::gridRowSink() { static struct : GridRowSink { bool post(GridRowUpdate* r) override { delete r; return true; } } sink; return sink; }
bool CKorvaneDlg::handleGridMouse(int, QEvent*) { return false; }
}  // namespace korvane
