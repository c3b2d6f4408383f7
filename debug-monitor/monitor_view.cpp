#include "debug-monitor/monitor_view.h"

#include <QPalette>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace monitor {

CTQ500_DEBUG_MONITORView::CTQ500_DEBUG_MONITORView(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("LogView"));
  PreCreateWindow();
  OnInitialUpdate();
  CtlColor();
}

void CTQ500_DEBUG_MONITORView::PreCreateWindow() {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void CTQ500_DEBUG_MONITORView::OnInitialUpdate() {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void CTQ500_DEBUG_MONITORView::CtlColor() {
  QPalette colours = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    colours.setColor(group, QPalette::Base, Qt::white);
  setPalette(colours);
}

void CTQ500_DEBUG_MONITORView::appendText(const QString& text) {
  moveCursor(QTextCursor::End);
  ensureCursorVisible();
  // A CR that ended the previous text and an LF that starts this one are one line break, as in
  // the edit control's text (the editor here makes a line of either alone).
  QString rest = text;
  if (endsWithCr_ && rest.startsWith(QLatin1Char('\n'))) rest.remove(0, 1);
  if (!text.isEmpty()) endsWithCr_ = text.endsWith(QLatin1Char('\r'));
  insertPlainText(rest);
}

std::size_t CTQ500_DEBUG_MONITORView::lineCount() const {
  // A resize drops the layout of every block out of sight; such a block is laid out again here,
  // so its wrapped lines count whatever sizes the window had before.
  const auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
  std::size_t lines = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (layout) layout->ensureBlockLayout(block);
    const int laidOut = block.layout() ? block.layout()->lineCount() : 0;
    lines += laidOut > 0 ? static_cast<std::size_t>(laidOut) : 1;
  }
  return lines;
}

void CTQ500_DEBUG_MONITORView::SerializeRaw(QByteArray& archive, bool storing) {
  if (storing) {
    QString text = toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    archive = text.toLatin1();
    return;
  }
  // The bytes of the original's 8-bit code page: one character each.
  setPlainText(QString::fromLatin1(archive));
  endsWithCr_ = archive.endsWith('\r');
}

void CTQ500_DEBUG_MONITORView::OnEditClearAll() {
  clear();
  endsWithCr_ = false;
}

}  // namespace monitor
