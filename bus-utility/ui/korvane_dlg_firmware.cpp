#include "bus-utility/ui/korvane_dlg.h"

namespace korvane {
void CKorvaneDlg::OnUpdateFirmware() {}
}  // namespace korvane
