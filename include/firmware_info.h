/* The description of a firmware file, filled the one way the loader expects it. C++ only. */
#ifndef TQ500_FIRMWARE_INFO_H
#define TQ500_FIRMWARE_INFO_H

#include <cstdint>
#include <cstring>
#include <string_view>

#include "can_records.h"

namespace tq500 {

// A file's modification time as the calendar shows it (year in full, month 1 to 12).
struct FirmwareTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

// At most 12 characters of the name, always NUL-terminated; the year is stored minus 1980, each
// field in its byte, as the loader's record keeps them.
inline FirmwareInfo makeFirmwareInfo(std::string_view fileName, const FirmwareTime& modified, uint16_t crc,
                                     uint32_t size) {
  FirmwareInfo info;
  std::memset(&info, 0, sizeof info);
  std::memcpy(info.fileName, fileName.data(), fileName.size() < 12 ? fileName.size() : 12);
  info.year = static_cast<uint8_t>(modified.year - 1980);
  info.month = static_cast<uint8_t>(modified.month);
  info.day = static_cast<uint8_t>(modified.day);
  info.hour = static_cast<uint8_t>(modified.hour);
  info.minute = static_cast<uint8_t>(modified.minute);
  info.second = static_cast<uint8_t>(modified.second);
  info.crc = crc;
  info.size = size;
  return info;
}

}  // namespace tq500

#endif
