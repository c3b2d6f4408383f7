// The log's document: it holds no data of its own, only the file name; the text is the view's.
#pragma once
#include <QByteArray>
#include <QString>

namespace monitor {

class CTQ500_DEBUG_MONITORView;

class CTQ500_DEBUG_MONITORDoc {
 public:
  explicit CTQ500_DEBUG_MONITORDoc(CTQ500_DEBUG_MONITORView& view) : view_(view) {}

  // A new document: the log emptied, no file name.
  bool OnNewDocument();
  // Reads a file into the log; false when it cannot be read or the log cannot take it.
  bool OnOpenDocument(const QString& path);
  // Writes the log as plain text; false when it cannot be written.
  bool OnSaveDocument(const QString& path);
  // The archive goes to the view's raw text serialisation.
  void Serialize(QByteArray& archive, bool storing);
  // The log is never offered for saving.
  bool SaveModified() const { return true; }

  const QString& GetPathName() const { return path_; }
  void SetPathName(const QString& path) { path_ = path; }

 private:
  CTQ500_DEBUG_MONITORView& view_;
  QString path_;
};

}  // namespace monitor
