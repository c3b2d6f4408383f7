#include "debug-monitor/monitor_doc.h"

#include <QFile>

#include "debug-monitor/monitor_view.h"

namespace monitor {

bool CTQ500_DEBUG_MONITORDoc::OnNewDocument() {
  path_.clear();
  view_.OnEditClearAll();
  return true;
}

bool CTQ500_DEBUG_MONITORDoc::OnOpenDocument(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray archive = file.readAll();
  Serialize(archive, false);
  path_ = path;
  return true;
}

bool CTQ500_DEBUG_MONITORDoc::OnSaveDocument(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray archive;
  Serialize(archive, true);
  return file.write(archive) == archive.size() && file.flush();
}

void CTQ500_DEBUG_MONITORDoc::Serialize(QByteArray& archive, bool storing) { view_.SerializeRaw(archive, storing); }

}  // namespace monitor
