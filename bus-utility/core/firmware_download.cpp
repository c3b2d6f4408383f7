/*
 * Runs the loader steps of a firmware download through the bound card library and builds the
 * status-bar texts of a firmware description. DownloadFirmware stops at the first step whose
 * result is nonzero and names that step. The caller's callbacks drive the progress bar, one
 * position per block. RestartFirmwareAfterFailure asks the card to run its firmware again after
 * such a stop.
 */
#include "bus-utility/core/firmware_download.h"

#include <cstdio>
#include <cstring>

#include "bus-utility/core/firmware_file.h"
#include "bus-utility/core/library_bindings.h"

namespace korvane {

uint16_t FirmwareCrc(const std::vector<uint8_t>& data) {
  return bindings().Load_CalculatedCRC(data.data(), static_cast<uint32_t>(data.size()));
}

DownloadResult DownloadFirmware(uint8_t switchNo, const FirmwareInfo& info,
                                const std::vector<uint8_t>& data, const DownloadCallbacks& cb) {
  LibraryBindings& b = bindings();
  if (b.Load_IntoDownloadMode(switchNo) != 0) return DownloadResult::DownloadModeFailed;
  if (b.Load_DeleteFirmware(switchNo) != 0) return DownloadResult::DeleteFailed;
  if (b.Load_DownloadInfo(switchNo, info) != 0) return DownloadResult::InfoFailed;
  const std::vector<FirmwareBlockSpan> blocks = SplitFirmwareBlocks(static_cast<uint32_t>(data.size()));
  // The range ends at the last block's index. A 20000-byte file splits into three blocks, giving
  // 0..2, and position k marks block k being sent.
  cb.setRange(static_cast<uint16_t>(blocks.size() - 1));
  cb.setPosition(0);
  for (size_t k = 0; k < blocks.size(); ++k) {
    cb.pause();
    cb.setPosition(static_cast<uint16_t>(k));
    cb.pause();
    const FirmwareBlockSpan& block = blocks[k];
    // Blocks go in order, numbered from 1, each reaching no more than kFirmwareBlockBytes past its
    // offset.
    if (b.Load_DownloadData(switchNo, block.number, data.data() + block.offset, block.length) != 0)
      return DownloadResult::DataFailed;
  }
  return DownloadResult::Ok;
}

void RestartFirmwareAfterFailure(uint8_t switchNo, const std::function<void()>& pause) {
  pause();
  if (bindings().Load_RunProgram(switchNo) != 0) {
    pause();
    // The second request's result is not checked.
    bindings().Load_RunProgram(switchNo);
  }
}

std::array<std::string, 3> FirmwarePaneTexts(uint16_t result, const FirmwareInfo& info, uint32_t size) {
  // Any nonzero result shows the same placeholders in all three panes.
  if (result != 0) return {"Firmware: Unknown", "Modified: --------", "Size: --------"};
  char text[64];
  std::array<std::string, 3> panes;
  // The name field need not end in a zero byte; strnlen bounds it to the field's size.
  panes[0] = "Firmware: " + std::string(info.fileName, strnlen(info.fileName, sizeof info.fileName));
  // year is stored counted from 1980 and is added back here. The fields are not zero-padded, so 5
  // minutes shows as 5.
  std::snprintf(text, sizeof text, "Modified: %d/%d/%d--%d:%d:%d", info.year + 1980, info.month,
                info.day, info.hour, info.minute, info.second);
  panes[1] = text;
  std::snprintf(text, sizeof text, "Size: %lu bytes", static_cast<unsigned long>(size));
  panes[2] = text;
  return panes;
}

}  // namespace korvane
