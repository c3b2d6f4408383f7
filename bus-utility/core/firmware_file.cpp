/*
 * Prepares a firmware file for the card's loader. FirmwareFileReader opens and locks the file and
 * records its name, modification time and size. describe turns these into the loader's
 * description, and SplitFirmwareBlocks divides the size into numbered blocks. readAll needs a
 * successful open first, since it reads size_ bytes from fd_.
 */
#include "bus-utility/core/firmware_file.h"

#include <sys/file.h>
#include <sys/stat.h>

#include "firmware_info.h"
#include "platform/disk_file.h"

namespace korvane {

std::string ShortFirmwareName(const std::string& fileName) {
  if (fileName.size() <= 12) return fileName;
  // A 13-byte name keeps its first 7 bytes: abcdefghij.ex becomes abcdefg~.exe.
  return fileName.substr(0, 7) + "~.exe";
}

void SetFirmwareTime(std::time_t modified, FirmwareInfo* info) {
  std::tm local{};
  if (!localtime_r(&modified, &local)) {
    info->year = static_cast<uint8_t>(0 - 1980);
    info->month = 0;
    info->day = 0;
    info->hour = 255;
    info->minute = 255;
    info->second = 255;
    return;
  }
  info->year = static_cast<uint8_t>(local.tm_year + 1900 - 1980);
  // tm_mon counts from 0, the description's month from 1.
  info->month = static_cast<uint8_t>(local.tm_mon + 1);
  info->day = static_cast<uint8_t>(local.tm_mday);
  info->hour = static_cast<uint8_t>(local.tm_hour);
  info->minute = static_cast<uint8_t>(local.tm_min);
  info->second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);  // leap second
}

FirmwareInfo DescribeFirmware(const std::string& fileName, std::time_t modified, uint32_t size) {
  FirmwareInfo info = tq500::makeFirmwareInfo(ShortFirmwareName(fileName), {}, 0, size);
  SetFirmwareTime(modified, &info);
  return info;
}

uint32_t FirmwareBlockCount(uint32_t size) {
  // The sum is taken in 64 bits, so a size near UINT32_MAX does not wrap. 20000 gives (20000 +
  // 8185) / 8186 = 3.
  return static_cast<uint32_t>((uint64_t{size} + kFirmwareBlockBytes - 1) / kFirmwareBlockBytes);
}

std::vector<FirmwareBlockSpan> SplitFirmwareBlocks(uint32_t size) {
  std::vector<FirmwareBlockSpan> blocks;
  const uint32_t n = FirmwareBlockCount(size);
  blocks.reserve(n);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t offset = k * kFirmwareBlockBytes;
    // For the last block, left is the remainder: 20000 - 16372 = 3628.
    const uint32_t left = size - offset;
    blocks.push_back({static_cast<uint16_t>(k + 1), offset,
                      static_cast<uint16_t>(left < kFirmwareBlockBytes ? left : kFirmwareBlockBytes)});
  }
  return blocks;
}

FirmwareFileResult FirmwareFileReader::open(const std::string& path) {
  close();
  platform::DiskFile file = platform::openDiskFile(path, platform::DiskOpen::Read);
  // A failed status read is reported apart from the other open errors.
  if (file.error == platform::DiskFileError::StatusFailed) return FirmwareFileResult::StatusFailed;
  // A directory, FIFO or device is no file to open; a file is opened for this program alone while
  // it is read.
  if (file.error != platform::DiskFileError::None || ::flock(file.fd.get(), LOCK_EX | LOCK_NB) != 0)
    return FirmwareFileResult::OpenFailed;
  const struct stat& st = file.status;
  // The size is checked before anything is stored, so a refused file leaves fd_ reset by close().
  if (static_cast<uint64_t>(st.st_size) > kMaxFirmwareFileBytes) return FirmwareFileResult::TooLarge;
  const size_t slash = path.find_last_of('/');
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  modified_ = st.st_mtime;
  // The cast keeps every bit, since the size is at most kMaxFirmwareFileBytes here.
  size_ = static_cast<uint32_t>(st.st_size);
  fd_ = std::move(file.fd);
  return FirmwareFileResult::Ok;
}

FirmwareInfo FirmwareFileReader::describe() const { return DescribeFirmware(name_, modified_, size_); }

bool FirmwareFileReader::readAll(std::vector<uint8_t>* data) {
  // The buffer is sized and zeroed first. After a short read it is emptied and its memory
  // released.
  data->assign(size_, 0);
  if (platform::readExactly(fd_.get(), data->data(), size_)) return true;
  data->clear();
  data->shrink_to_fit();
  return false;
}

}  // namespace korvane
