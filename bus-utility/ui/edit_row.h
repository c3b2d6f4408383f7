// Small helpers over the edit row's controls and the send lists, shared by the send-list and the
// send handlers.
#pragma once
#include "bus-utility/core/send_row.h"

class QLineEdit;
class QTableWidget;

namespace korvane {

class CKorvaneDlg;

// A limit on typing only: text the program sets is kept whole, and a field already longer than
// its limit may still be shortened.
void setTypingLimit(QLineEdit* edit, int characters);
int typingLimit(const QLineEdit* edit);

// The edit row's texts and selections.
EditRow readEditRow(const CKorvaneDlg& dlg);

// The list's own selected row, or -1.
int selectedListRow(const QTableWidget* list);

}  // namespace korvane
