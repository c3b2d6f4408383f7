// Switching the driver's interrupt handling of an active board on and off.
#pragma once
#include <cstdint>

namespace tq500lib {

uint16_t InstallIrq(uint8_t boardNo);
uint16_t RemoveIrq(uint8_t boardNo);

}  // namespace tq500lib
