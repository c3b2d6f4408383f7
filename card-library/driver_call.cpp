// The one routine through which every control request of the process goes.
#include "card-library/library_state.h"

namespace tq500lib {

bool CallDriver(platform::DeviceHandle* handle, uint32_t code, const void* input, uint32_t inputLength,
                void* output, uint32_t outputLength, uint32_t* bytesReturned, NTSTATUS* status) {
  uint32_t returned = 0;
  bool ok = false;
  if (handle) {
    std::lock_guard<std::mutex> hold(state().driverLock);
    ok = handle->control(code, input, inputLength, output, outputLength, &returned, status);
  }
  if (bytesReturned) *bytesReturned = returned;
  return ok;
}

}  // namespace tq500lib
