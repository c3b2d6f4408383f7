// A firmware file as the card's loader takes it: its description (name, local modification time,
// CRC, size) and its bytes, read whole before any loader step, then sent in numbered blocks.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "can_records.h"
#include "platform/unique_fd.h"

namespace korvane {

constexpr uint32_t kFirmwareBlockBytes = 8186;
// The card library refuses a larger description only after the stored firmware has been erased,
// which would leave the card without firmware; such files are refused before the first step.
constexpr uint64_t kMaxFirmwareFileBytes = 384000;

// The name as the description carries it: unchanged up to 12 bytes, else its first 7 bytes and
// "~.exe".
std::string ShortFirmwareName(const std::string& fileName);

// Year (minus 1980, modulo 256) to second of `modified` in local time; a time that cannot be
// converted gives year 68, month 0, day 0 and 255 for hour, minute and second.
void SetFirmwareTime(std::time_t modified, FirmwareInfo* info);

// All 25 bytes zero first, then name, time and size; the CRC is the caller's.
FirmwareInfo DescribeFirmware(const std::string& fileName, std::time_t modified, uint32_t size);

// (size + 8185) / 8186.
uint32_t FirmwareBlockCount(uint32_t size);

struct FirmwareBlockSpan {
  uint16_t number;  // from 1
  uint32_t offset;
  uint16_t length;  // at most 8186
};
std::vector<FirmwareBlockSpan> SplitFirmwareBlocks(uint32_t size);

enum class FirmwareFileResult { Ok, OpenFailed, StatusFailed, TooLarge };

// One firmware file, open from open() until close() or the end of the object.
class FirmwareFileReader {
 public:
  // Opens the file, reads its status and checks its size.
  FirmwareFileResult open(const std::string& path);
  // Name, local modification time and size of the open file; CRC 0.
  FirmwareInfo describe() const;
  uint32_t size() const { return size_; }
  // The whole file; false when fewer bytes than its size arrive.
  bool readAll(std::vector<uint8_t>* data);
  void close() { fd_.reset(); }

 private:
  platform::UniqueFd fd_;
  std::string name_;
  std::time_t modified_ = 0;
  uint32_t size_ = 0;
};

}  // namespace korvane
