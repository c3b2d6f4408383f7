#include "bus-utility/ui/korvane_dlg.h"

namespace korvane {
void CKorvaneDlg::OnSend() {}
void CKorvaneDlg::handleCyclicStopped(QEvent*) {}
}  // namespace korvane
