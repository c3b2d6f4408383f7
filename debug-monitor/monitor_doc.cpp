#include "debug-monitor/monitor_doc.h"

#include <QFile>

#include "debug-monitor/monitor_view.h"
#include "platform/disk_file.h"

namespace monitor {

bool CTQ500_DEBUG_MONITORDoc::OnNewDocument() {
  path_.clear();
  view_.OnEditClearAll();
  return true;
}

bool CTQ500_DEBUG_MONITORDoc::OnOpenDocument(const QString& path) {
  const platform::DiskFile disk = platform::openDiskFile(QFile::encodeName(path).toStdString(),
                                                         platform::DiskOpen::Read);
  QFile file;
  if (disk.error != platform::DiskFileError::None ||
      !file.open(disk.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
    return false;
  QByteArray archive = file.readAll();
  Serialize(archive, false);
  path_ = path;
  return true;
}

bool CTQ500_DEBUG_MONITORDoc::OnSaveDocument(const QString& path) {
  const platform::DiskFile disk = platform::openDiskFile(QFile::encodeName(path).toStdString(),
                                                         platform::DiskOpen::CreateForWriting);
  QFile file;
  if (disk.error != platform::DiskFileError::None ||
      !file.open(disk.fd.get(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
    return false;
  QByteArray archive;
  Serialize(archive, true);
  return file.write(archive) == archive.size() && file.flush();
}

void CTQ500_DEBUG_MONITORDoc::Serialize(QByteArray& archive, bool storing) { view_.SerializeRaw(archive, storing); }

}  // namespace monitor
