// Small helpers for the exports that send one request on an active board's own device handle.
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "card-library/library_state.h"

namespace tq500lib {

// One request on the slot's device; false when it failed at request level. The reply lands in
// `reply` and *returned holds the number of bytes the driver wrote. A device found gone is noted
// on the slot, so that the board can be let go (Activation).
inline bool Request(BoardSlot* slot, uint32_t code, std::span<const uint8_t> input,
                    std::span<uint8_t> reply, uint32_t* returned) {
  const std::shared_ptr<platform::DeviceHandle> device = slot->device.load();
  NTSTATUS status = STATUS_SUCCESS;
  const bool ok = CallDriver(device.get(), code, input.data(), static_cast<uint32_t>(input.size()),
                             reply.data(), static_cast<uint32_t>(reply.size()), returned, &status);
  if (status == STATUS_DEVICE_NOT_CONNECTED) slot->device.markLost(device.get());
  return ok;
}

// A request whose reply starts with the card-level result byte: that byte, or 2 on failure.
inline uint16_t RequestResult(BoardSlot* slot, uint32_t code, std::span<const uint8_t> input) {
  uint8_t reply[1] = {};
  uint32_t returned = 0;
  if (!Request(slot, code, input, reply, &returned)) return TQ500_RESULT_REQUEST_FAILED;
  return reply[0];
}

inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace tq500lib
