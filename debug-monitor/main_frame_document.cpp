// The frame's file commands: new, open, save and print of the log.
#include <QAbstractPrintDialog>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>

#include "debug-monitor/main_frame.h"
#include "debug-monitor/monitor_doc.h"
#include "debug-monitor/monitor_view.h"
#include "debug-monitor/prompter.h"

namespace monitor {

void CMainFrame::OnFileNew() { document_->OnNewDocument(); }  // no question asked

const QString& CMainFrame::documentPath() const { return document_->GetPathName(); }

// On failure the warning is shown with no parent window. On success the title is reset to the
// program title, never the file's name.
bool CMainFrame::OpenDocumentFile(const QString& path) {
  if (!document_->OnOpenDocument(path)) {
    prompter_.message(nullptr, QStringLiteral("Failed to open document."), monitorTitle(), PromptIcon::Warning);
    return false;
  }
  setWindowTitle(monitorTitle());
  return true;
}

// A document without a path goes to Save As. Otherwise it is written in place, and a failure only
// brings a warning while the path is kept.
void CMainFrame::OnFileSave() {
  if (document_->GetPathName().isEmpty()) {
    OnFileSaveAs();
    return;
  }
  if (!document_->OnSaveDocument(document_->GetPathName()))
    prompter_.message(this, QStringLiteral("Failed to save document."), monitorTitle(), PromptIcon::Warning);
}

void CMainFrame::OnFileSaveAs() {
  const QString current = document_->GetPathName();
  // The dialog proposes the current path, or "Untitled" for a document never saved; an empty
  // answer means cancelled.
  const QString path = prompter_.saveFileName(this, QStringLiteral("Save As"),
                                              current.isEmpty() ? QStringLiteral("Untitled") : current);
  if (path.isEmpty()) return;
  if (!document_->OnSaveDocument(path)) {
    prompter_.message(this, QStringLiteral("Failed to save document."), monitorTitle(), PromptIcon::Warning);
    return;
  }
  // The path is taken only after a successful write, so a failed Save As keeps the old one.
  document_->SetPathName(path);
  setWindowTitle(monitorTitle());  // never the document's name
}

void CMainFrame::OnFilePrint() {
  QPrintDialog dialog(printer_.get(), this);
  // With a selection in the view, the dialog offers printing just that selection.
  if (view_->textCursor().hasSelection()) dialog.setOption(QAbstractPrintDialog::PrintSelection);
  if (dialog.exec() == QDialog::Accepted) view_->print(printer_.get());
}

void CMainFrame::OnFilePrintPreview() {
  QPrintPreviewDialog preview(printer_.get(), this);
  connect(&preview, &QPrintPreviewDialog::paintRequested, view_, &QPlainTextEdit::print);
  // The profile's "PreviewPages": one page or two side by side, as the preview was left.
  auto* pages = preview.findChild<QPrintPreviewWidget*>();
  if (pages && previewPages_ == 2) pages->setViewMode(QPrintPreviewWidget::FacingPagesView);
  preview.exec();
  // If no preview widget is found, the mode is neither applied nor recorded.
  if (pages) previewPages_ = pages->viewMode() == QPrintPreviewWidget::FacingPagesView ? 2 : 1;
}

void CMainFrame::OnFilePrintSetup() {
  // Page settings go into the shared printer_, which later prints and previews reuse.
  QPageSetupDialog dialog(printer_.get(), this);
  dialog.exec();
}

}  // namespace monitor
