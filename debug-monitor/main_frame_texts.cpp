// The frame's debug texts: copy-data, the separator, the log's line limit and pausing.
#include <QAction>

#include "debug-monitor/debug_text.h"
#include "debug-monitor/main_frame.h"
#include "debug-monitor/monitor_view.h"

namespace monitor {

namespace {

// The debug texts are bytes of the original's 8-bit code page: one character each.
QString fromBytes(const std::string& bytes) { return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())); }

}  // namespace

intptr_t CMainFrame::OnCopyData(std::span<const uint8_t> bytes) {
  if (debugDisplayOn_ == 0) return 0;  // paused: the text is lost
  std::optional<std::string> text = takeDebugText(bytes);
  if (!text) return 0;  // longer than 100 characters: refused
  if (!text->empty()) appendToLog(fromBytes(*text));
  return 0;
}

void CMainFrame::appendToLog(const QString& text) {
  view_->appendText(text);
  if (exceedsLineLimit(view_->lineCount())) view_->OnEditClearAll();
}

void CMainFrame::OnInsertSeparator() { appendToLog(fromBytes(separatorText())); }

void CMainFrame::OnDebugging() {
  debugDisplayOn_ = 1;
  updateCommands();
}

void CMainFrame::OnPauseToDebug() {
  debugDisplayOn_ = 0;
  updateCommands();
}

void CMainFrame::OnUpdateDebugging() { action(kDebugStart)->setEnabled(debugDisplayOn_ == 0); }

void CMainFrame::OnUpdatePauseToDebug() { action(kDebugPause)->setEnabled(debugDisplayOn_ != 0); }

QString CMainFrame::logText() const { return view_->toPlainText(); }

std::size_t CMainFrame::logLineCount() const { return view_->lineCount(); }

}  // namespace monitor
