// Messages on a window connection, in host byte order.
//
//   sender -> receiver  CopyDataHeader + byteCount bytes   (byteCount <= kMaxCopyDataBytes)
//   receiver -> sender  CopyDataResult                     the handler's result
//
// One message at a time per connection; the sender waits for the result before the next.
#pragma once
#include <cstdint>

namespace platform::wire {

constexpr uint32_t kCopyDataMagic = 0x4D575154;  // "TQWM"
constexpr uint32_t kResultMagic = 0x52575154;    // "TQWR"

struct CopyDataHeader {
  uint32_t magic;
  uint32_t dataCode;
  uint32_t byteCount;
};

struct CopyDataResult {
  uint32_t magic;
  uint32_t reserved;
  int64_t result;
};

static_assert(sizeof(CopyDataHeader) == 12 && sizeof(CopyDataResult) == 16);

}  // namespace platform::wire
