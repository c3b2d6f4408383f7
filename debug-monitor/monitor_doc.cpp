#include "debug-monitor/monitor_doc.h"

#include <QFile>

#include "debug-monitor/log_file.h"
#include "debug-monitor/monitor_view.h"
#include "platform/disk_file.h"

namespace monitor {

bool CTQ500_DEBUG_MONITORDoc::OnNewDocument() {
  path_.clear();
  view_.OnEditClearAll();
  return true;
}

bool CTQ500_DEBUG_MONITORDoc::OnOpenDocument(const QString& path) {
  // Judged before the view gets a byte of it.
  const std::optional<std::string> bytes = readLogFile(QFile::encodeName(path).toStdString());
  if (!bytes) return false;
  QByteArray archive(bytes->data(), static_cast<qsizetype>(bytes->size()));
  Serialize(archive, false);
  path_ = path;
  return true;
}

bool CTQ500_DEBUG_MONITORDoc::OnSaveDocument(const QString& path) {
  // Taken only when a regular file: a FIFO or a device is refused at once instead of waited on.
  const platform::DiskFile disk =
      platform::openDiskFile(QFile::encodeName(path).toStdString(), platform::DiskOpen::CreateForWriting);
  QFile file;  // closed before the descriptor it writes to
  if (disk.error != platform::DiskFileError::None ||
      !file.open(disk.fd.get(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
    return false;
  QByteArray archive;
  Serialize(archive, true);
  return file.write(archive) == archive.size() && file.flush();
}

void CTQ500_DEBUG_MONITORDoc::Serialize(QByteArray& archive, bool storing) { view_.SerializeRaw(archive, storing); }

}  // namespace monitor
