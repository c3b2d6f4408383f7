#include "bus-utility/ui/korvane_dlg.h"

namespace korvane {
void CKorvaneDlg::OnLoadConfiguration() {}
void CKorvaneDlg::OnSaveConfiguration() {}
void CKorvaneDlg::OnSaveReceptionList() {}
}  // namespace korvane
