#include "bus-utility/ui/korvane_dlg.h"

namespace korvane {
void CKorvaneDlg::OnSendListClick(int, int) {}
void CKorvaneDlg::OnAdd() {}
void CKorvaneDlg::OnModify() {}
void CKorvaneDlg::OnDelete() {}
void CKorvaneDlg::OnModeChange() {}
void CKorvaneDlg::OnRtrChange() {}
void CKorvaneDlg::OnDlenChange() {}
void CKorvaneDlg::OnModeEditChange() {}
void CKorvaneDlg::OnRtrEditChange() {}
void CKorvaneDlg::OnDlenEditChange() {}
void CKorvaneDlg::OnDataEditFocus(int) {}
void CKorvaneDlg::OnIdEditFocus() {}
void CKorvaneDlg::OnTimerEditFocus() {}
void CKorvaneDlg::StoreFieldsIntoRow(int, int) {}
void CKorvaneDlg::LoadRowIntoFields(int, int) {}
}  // namespace korvane
