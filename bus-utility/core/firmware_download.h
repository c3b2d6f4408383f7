// The download of a firmware file into a card held in loader mode, through the bound card
// library: download mode, erase, description, then the data blocks with a pause before and after
// each progress step. No window: the caller gives the pause and the progress bar.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "can_records.h"

namespace korvane {

enum class DownloadResult { Ok, DownloadModeFailed, DeleteFailed, InfoFailed, DataFailed };

struct DownloadCallbacks {
  std::function<void()> pause;                     // between the steps of each block
  std::function<void(uint16_t maximum)> setRange;  // 0 .. maximum
  std::function<void(uint16_t position)> setPosition;
};

// The CRC of the whole file, through the bound library.
uint16_t FirmwareCrc(const std::vector<uint8_t>& data);

// Sends `info` and `data` to card `switchNo`; stops at the first step the card library refuses.
DownloadResult DownloadFirmware(uint8_t switchNo, const FirmwareInfo& info,
                                const std::vector<uint8_t>& data, const DownloadCallbacks& cb);

// After a failed download: start the card's firmware, a second time after a pause when the first
// request fails.
void RestartFirmwareAfterFailure(uint8_t switchNo, const std::function<void()>& pause);

// The three status-bar texts of a firmware description read with `result`; `size` is shown as
// its size.
std::array<std::string, 3> FirmwarePaneTexts(uint16_t result, const FirmwareInfo& info, uint32_t size);

}  // namespace korvane
