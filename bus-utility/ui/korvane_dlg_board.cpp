#include "bus-utility/ui/korvane_dlg.h"

namespace korvane {
void CKorvaneDlg::OnBoardConfiguration() {}
void CKorvaneDlg::StartWorkerThreads() {}
void CKorvaneDlg::StopBoard(int) {}
int CKorvaneDlg::openBoardNo() const { return -1; }
}  // namespace korvane
