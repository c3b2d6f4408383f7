// One control request as the request handlers see it: the device, the request bytes, the reply
// buffer and what the reply becomes. The request-level checks have already passed.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

#include "card-driver/device_extension.h"

namespace tq500drv {

struct ControlCall {
  PWDM2_DEVICE_EXTENSION ext;
  WDFREQUEST request;
  std::span<const uint8_t> in;
  std::span<uint8_t> out;
  uint32_t replyLen = 0;
  NTSTATUS status = STATUS_SUCCESS;

  // Request byte i; bytes past the request read as 0.
  uint8_t inByte(size_t i) const { return i < in.size() ? in[i] : 0; }
  uint16_t inWord(size_t i) const { return uint16_t(inByte(i) | inByte(i + 1) << 8); }
  uint32_t inDword(size_t i) const { return uint32_t(inWord(i)) | uint32_t(inWord(i + 2)) << 16; }

  // Never past the caller's buffer; the minimum sizes make the cut a no-op in practice.
  void reply(std::initializer_list<uint8_t> bytes) { reply(bytes.begin(), bytes.size()); }
  void reply(const uint8_t* bytes, size_t n) {
    n = std::min(n, out.size());
    if (n) std::memcpy(out.data(), bytes, n);
    replyLen = uint32_t(n);
  }
  void replyResult(uint8_t result) { reply({result}); }
  void replyNothing() { replyLen = 0; }
  // A request whose window, address or length leaves the card's RAM: no memory touched, no data.
  void refuseOutOfRange() {
    status = TQ500_DPRAM_LIMIT_STATUS;
    replyLen = 0;
  }
};

using ControlHandler = void (*)(ControlCall&);

}  // namespace tq500drv
