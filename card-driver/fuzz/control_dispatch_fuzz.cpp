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
// A card and the driver's device over it, one of each bridge kind, live across the inputs: making
// them anew (their threads above all) took a hundred times longer than an input's requests. Before
// each input both are put back as they were first started, so that what an input finds does not
// depend on the inputs before it: the card loses power and comes back with its factory firmware;
// once the interrupt's routines are over, the device's context gets back the bytes it had right
// after its start (locks and events aside, which are idle between inputs).
//
// Input: byte 0 picks the card (bit 0: bridge kind); then requests, each
//   selector, input length, output capacity (two bytes, little-endian), input bytes
// where a selector below 0xF0 names a code of the contract (selector modulo their number), 0xF0
// takes the code from the next four bytes, and 0xFF closes the handle and opens a new one.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "card-driver/device_extension.h"
#include "card-driver/driver.h"
#include "card-driver/named_events.h"
#include "tq500_ioctl.h"
#include "kernel-framework/ke_sync.h"
#include "kernel-framework/pnp_device.h"
#include "kernel-framework/wdf_interrupt.h"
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

// The runtime directory and the events of board 0, for the whole run.
std::vector<std::unique_ptr<platform::NamedEvent>>& boardEvents() {
  static testsupport::RuntimeDir dir;  // removed at exit
  static std::vector<std::unique_ptr<platform::NamedEvent>> events = [] {
    std::vector<std::unique_ptr<platform::NamedEvent>> made;
    for (const char* name : {"Global\\TQ500Event00", "Global\\TQ500Debug00", "Global\\TQ500UserI00"})
      made.push_back(platform::NamedEvent::createOrOpen(name, platform::EventKind::AutoReset, false));
    return made;
  }();
  return events;
}

// The byte ranges of a device context that hold its locks and its event: left as they are by a
// restore, for they are idle between inputs and their bytes are not the context's state.
std::vector<std::span<const std::byte>> idleObjects(const WDM2_DEVICE_EXTENSION& ext) {
  auto bytesOf = [](const auto& object) { return std::as_bytes(std::span(&object, 1)); };
  return {bytesOf(ext.boardEvent.lock),   bytesOf(ext.debugEvent.lock),     bytesOf(ext.userIntEvent.lock),
          bytesOf(ext.handleLock),        bytesOf(ext.boardLock),           bytesOf(ext.userIntQueue.lock),
          bytesOf(ext.replyLock),         bytesOf(ext.debugTextQueue.lock), bytesOf(ext.responseEvent)};
}

class Rig {
 public:
  explicit Rig(sim::BridgeKind bridge) {
    boardEvents();
    sim::CardConfig config;
    config.bridge = bridge;
    config.bus = "fuzz";
    config.stateName = bridge == sim::BridgeKind::Strided ? "fuzz-strided" : "fuzz-direct";
    config.answersAtOnce = true;
    card_ = sim::createSimulatedCard(config);
    if (!NT_SUCCESS(DriverEntry(&object_, "fuzz"))) fail("driver entry");
    pnp_ = std::make_unique<kmdf::PnpDevice>(object_, *card_, 0, cardGuid());
    if (!NT_SUCCESS(pnp_->add()) || !NT_SUCCESS(pnp_->start(false))) fail("device start");
    const auto* ext = reinterpret_cast<const std::byte*>(context());
    pristine_.assign(ext, ext + sizeof(WDM2_DEVICE_EXTENSION));
  }

  // The device for the next input: as first started, put back after an earlier input.
  kmdf::PnpDevice& fresh() {
    if (used_) restart();
    used_ = true;
    return *pnp_;
  }

 private:
  // Between two inputs, with no handle open: the card's line goes down with its power, then the
  // interrupt's routines still under way end, and only then the context is put back.
  void restart() {
    sim::powerCycle(*card_, true);
    if (!pnp_->device()->interrupt()->flush(std::chrono::seconds(10))) fail("interrupt never quiet");
    restoreContext();
    for (auto& e : boardEvents()) e->reset();
  }

  WDM2_DEVICE_EXTENSION* context() { return GetDeviceExtension(pnp_->device()); }

  void restoreContext() {
    WDM2_DEVICE_EXTENSION* ext = context();
    // What the context holds goes back first, as a release of the hardware gives it back: a
    // handle that only looked at the board leaves the events it opened when it closes.
    NamedEventClose(&ext->boardEvent);
    NamedEventClose(&ext->debugEvent);
    NamedEventClose(&ext->userIntEvent);
    auto* bytes = reinterpret_cast<std::byte*>(ext);
    size_t at = 0;
    auto restoreUpTo = [&](size_t end) {
      if (end > at) std::memcpy(bytes + at, pristine_.data() + at, end - at);
    };
    auto idle = idleObjects(*ext);
    std::sort(idle.begin(), idle.end(), [](auto a, auto b) { return a.data() < b.data(); });
    for (const auto& object : idle) {
      const size_t begin = size_t(object.data() - bytes);
      restoreUpTo(begin);
      at = begin + object.size();
    }
    restoreUpTo(sizeof(WDM2_DEVICE_EXTENSION));
    KeClearEvent(&ext->responseEvent);
  }

  std::unique_ptr<sim::PciDevice> card_;
  kmdf::DriverObject object_;
  std::unique_ptr<kmdf::PnpDevice> pnp_;
  std::vector<std::byte> pristine_;  // the device context as the device was added
  bool used_ = false;
};

// The rig of a bridge kind, put back to its first state.
kmdf::PnpDevice& freshDevice(sim::BridgeKind bridge) {
  static Rig direct(sim::BridgeKind::Direct9030), strided(sim::BridgeKind::Strided);
  return (bridge == sim::BridgeKind::Strided ? strided : direct).fresh();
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
  kmdf::TimelessWaits timeless;
  kmdf::PnpDevice& pnp = freshDevice((data[0] & 1) ? sim::BridgeKind::Strided : sim::BridgeKind::Direct9030);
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
