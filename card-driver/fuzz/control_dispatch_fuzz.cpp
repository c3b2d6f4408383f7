// Arbitrary control requests to the driver over a simulated card, through the framework's queue
// as a client's requests arrive. No request may fault, return more than its output buffer or
// output with an error status.
//
// As the card library does, the handle first has the driver's interrupt handling installed (else
// every card answer is waited for in vain), and the events of board 0 exist, so activation and
// the user interrupt can be had.
//
// The card answers within the access that commands it, so a wait of the driver that is not over
// at once never would be: the driver's waits and pauses take no time.
//
// Input: byte 0 picks the card (bit 0: bridge kind); then requests, each
//   selector, input length, output capacity (two bytes, little-endian), input bytes
// where a selector below 0xF0 names a code of the contract (selector modulo their number), 0xF0
// takes the code from the next four bytes, and 0xFF closes the handle and opens a new one.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "card-driver/driver.h"
#include "tq500_ioctl.h"
#include "kernel-framework/ke_sync.h"
#include "kernel-framework/pnp_device.h"
#include "platform/named_event.h"
#include "platform/tests/support/runtime_dir.h"
#include "simulation/sim_card.h"

namespace {

constexpr size_t kMaxRequests = 32;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "control dispatch fuzz: %s\n", what);
  std::abort();
}

GUID cardGuid() {
  const auto& g = tq500::GUID_DEVINTERFACE_TQ500;
  GUID out{g.data1, g.data2, g.data3, {}};
  for (int i = 0; i < 8; ++i) out.data4[i] = g.data4[i];
  return out;
}

void useOwnRuntimeDirAndEvents() {
  static testsupport::RuntimeDir dir;  // removed at exit
  static const bool done = [] {
    static std::vector<std::unique_ptr<platform::NamedEvent>> events;
    for (const char* name : {"Global\\TQ500Event00", "Global\\TQ500Debug00", "Global\\TQ500UserI00"})
      events.push_back(platform::NamedEvent::createOrOpen(name, platform::EventKind::AutoReset, false));
    return true;
  }();
  (void)done;
}

struct Reader {
  const uint8_t* p;
  size_t left;
  bool take(size_t n, const uint8_t** out) {
    if (left < n) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
  bool byte(uint8_t* b) {
    const uint8_t* q;
    if (!take(1, &q)) return false;
    *b = *q;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  useOwnRuntimeDirAndEvents();
  kmdf::TimelessWaits timeless;
  sim::CardConfig config;
  config.bridge = (data[0] & 1) ? sim::BridgeKind::Strided : sim::BridgeKind::Direct9030;
  config.bus = "fuzz";
  config.answersAtOnce = true;
  auto card = sim::createSimulatedCard(config);
  kmdf::DriverObject object;
  if (!NT_SUCCESS(DriverEntry(&object, "fuzz"))) fail("driver entry");
  kmdf::PnpDevice pnp(object, *card, 0, cardGuid());
  if (!NT_SUCCESS(pnp.add()) || !NT_SUCCESS(pnp.start(false))) fail("device start");
  uint64_t handle = 0;
  if (!NT_SUCCESS(pnp.open(&handle))) fail("open");
  const uint8_t board = 0;
  if (pnp.control(handle, tq500::IOCTL_TQ500_INSTALL_IRQ, {&board, 1}, 1).status != STATUS_SUCCESS)
    fail("interrupt");

  Reader r{data + 1, size - 1};
  for (size_t n = 0; n < kMaxRequests; ++n) {
    uint8_t selector, inLength;
    const uint8_t* cap;
    if (!r.byte(&selector)) break;
    if (selector == 0xFF) {
      pnp.close(handle);
      if (!NT_SUCCESS(pnp.open(&handle))) fail("reopen");
      continue;
    }
    uint32_t code = tq500::kControlCodes[selector % tq500::kControlCodes.size()].code;
    if (selector == 0xF0) {
      const uint8_t* c;
      if (!r.take(4, &c)) break;
      code = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
    }
    if (!r.byte(&inLength) || !r.take(2, &cap)) break;
    const uint32_t capacity = uint32_t(cap[0]) | uint32_t(cap[1]) << 8;
    const uint8_t* in = nullptr;
    if (!r.take(inLength, &in)) break;
    auto reply = pnp.control(handle, code, {in, inLength}, capacity);
    if (reply.output.size() > capacity) fail("more output than the buffer holds");
    if ((uint32_t(reply.status) >> 30) == 3 && !reply.output.empty()) fail("output with an error status");
  }
  pnp.close(handle);
  return 0;
}
