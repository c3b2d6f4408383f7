// The log view: a read-only, word-wrapped text on white that only ever grows at its end.
#pragma once
#include <QByteArray>
#include <QPlainTextEdit>
#include <cstddef>

namespace monitor {

class CTQ500_DEBUG_MONITORView : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CTQ500_DEBUG_MONITORView(QWidget* parent);

  // Long lines wrap: no horizontal scrolling.
  void PreCreateWindow();
  // Read-only, and no undo records for what is appended.
  void OnInitialUpdate();
  // White background, not the grey of a read-only control.
  void CtlColor();

  // The caret to the end, scrolled into view, the text in place of the empty selection.
  void appendText(const QString& text);
  // Lines as the edit control counts them: wrapped lines included.
  std::size_t lineCount() const;
  // The raw text serialisation: loading replaces the log with the bytes, storing gives the log
  // with CR LF line ends, one byte per character.
  void SerializeRaw(QByteArray& archive, bool storing);

 public slots:
  void OnEditClearAll();

 private:
  bool endsWithCr_ = false;  // the text ends in a CR that a following LF joins
};

}  // namespace monitor
