/*
 * Gives the program its one FirmwareUpdateState, built on first use.
 */
#include "bus-utility/core/firmware_update_state.h"

namespace korvane {

FirmwareUpdateState& updateState() {
  static FirmwareUpdateState instance;
  return instance;
}

}  // namespace korvane
