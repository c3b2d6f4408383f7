// The framework layer with a small test driver over a bare PCI device: events and waits, typed
// contexts, the sequential queue (on the submitting thread when idle, on its own when busy),
// handle close after the handle's request, the interrupt and its deferred routine (on the thread
// that serviced the line, one at a time, also with the line stuck; on the request's own thread
// when the request's access raised it), memory mapping and the bus interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "kernel-framework/interrupt_context.h"
#include "kernel-framework/kmdf.h"
#include "kernel-framework/pnp_device.h"
#include "kernel-framework/service_pass.h"
#include "platform/tests/support/eventually.h"
#include "simulation/pci_device.h"

namespace {

using namespace std::chrono_literals;

using testsupport::eventually;

// A device with one 256-byte window and a line the test raises; reading byte 0 lowers it, and
// writing byte kCommand raises it on the writing thread, as a card answers a command at once.
constexpr uint32_t kCommand = 0x10;

class BareDevice : public sim::PciDevice {
 public:
  BareDevice() {
    std::memset(config_, 0, sizeof config_);
    config_[0] = 0x34;
    config_[1] = 0x12;
    res_.memory = {{0xE0000000ull, 0x100}};
  }
  void readConfig(uint32_t offset, void* buffer, uint32_t length) const override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; ++i) out[i] = offset + i < 256 ? config_[offset + i] : 0xFF;
  }
  const sim::DeviceResources& resources() const override { return res_; }
  uint32_t read(unsigned, uint32_t offset, unsigned width) override {
    if (offset == 0) line = false;
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint32_t{mem[offset + i]} << (8 * i);
    return v;
  }
  void write(unsigned, uint32_t offset, unsigned width, uint32_t value) override {
    for (unsigned i = 0; i < width; ++i) mem[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    if (offset == kCommand) raise();
  }
  bool interruptAsserted() const override { return line; }
  void setInterruptHandler(std::function<void()> h) override {
    std::lock_guard lk(m);
    handler = std::move(h);
  }
  void raise() {
    line = true;
    std::lock_guard lk(m);
    if (handler) handler();
  }
  std::atomic<bool> line{false};
  uint8_t mem[0x100] = {};

 private:
  std::mutex m;
  std::function<void()> handler;
  uint8_t config_[256];
  sim::DeviceResources res_;
};

// ---- the test driver ----

struct TestContext {
  IoSpace window;
  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
  std::atomic<int> served{0};
  std::atomic<int> closes{0};
  std::atomic<int> closesBeforeServed{-1};
  std::atomic<int> isrCalls{0};
  std::atomic<int> dpcRuns{0};
  std::atomic<int> dpcStarts{0};
  std::atomic<int> queueRefused{0};
  std::atomic<bool> holdDpc{false};
  std::atomic<int> dpcInFlight{0};
  std::atomic<int> maxDpcInFlight{0};
  std::atomic<bool> keepLine{false};  // the service routine leaves the line asserted
  std::atomic<int> raisesInDpc{0};    // deferred routines still to raise the line again
  std::mutex threadsMutex;
  std::set<std::thread::id> isrThreads;
  std::set<std::thread::id> dpcThreads;
  std::vector<std::thread::id> controlThreads;  // by request, in order
  std::atomic<WDFREQUEST> parked{nullptr};  // code 3 leaves its request pending here
  std::atomic<bool> released{false};
  KEVENT dpcDone;  // set by each deferred routine
  KSPIN_LOCK lock;
  FAST_MUTEX gate;
  std::atomic<bool> sawDpcInTime{false};
  std::atomic<int> servedReleased{0};  // requests that found the hardware released at their end
  USHORT configVendor = 0;
  int value = 0;  // value-initialised to 0
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(TestContext, GetTestContext)

std::atomic<int> cleanups{0};

void noteMax(std::atomic<int>& max, int now) {
  int seen = max;
  while (now > seen && !max.compare_exchange_weak(seen, now)) {
  }
}

// Codes 4 to 8 write the device's command byte, which raises the line on this thread, and then:
// 4 waits for the deferred routine's event, 5 (writing under a spin lock) polls for it with stalls
// under that lock, 6 returns at once, 7 (writing under the spin lock) takes a fast mutex the test
// holds until the deferred routine has run, 8 looks at once whether it has run.
void CommandAndWait(TestContext* ctx, ULONG code) {
  if (code == 5 || code == 7) {
    KIRQL irql;
    KeAcquireSpinLock(&ctx->lock, &irql);
    WRITE_REGISTER_UCHAR(ctx->window, kCommand, 1);
    if (code == 7) KeReleaseSpinLock(&ctx->lock, irql);
    if (code == 5) {
      bool seen = false;
      for (int i = 0; i < 2500000 && !seen; ++i) {  // 5 s
        KeStallExecutionProcessor(2);
        seen = ctx->dpcRuns > 0;
      }
      KeReleaseSpinLock(&ctx->lock, irql);
      ctx->sawDpcInTime = seen;
      return;
    }
  } else {
    WRITE_REGISTER_UCHAR(ctx->window, kCommand, 1);
  }
  if (code == 8) {
    ctx->sawDpcInTime = ctx->dpcRuns > 0;
  } else if (code == 4) {
    LARGE_INTEGER timeout = RelativeMilliseconds(5000);
    ctx->sawDpcInTime = KeWaitForSingleObject(&ctx->dpcDone, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
  } else if (code == 7) {
    ExAcquireFastMutex(&ctx->gate);
    ExReleaseFastMutex(&ctx->gate);
  }
}

void Control(WDFQUEUE queue, WDFREQUEST request, size_t outLen, size_t, ULONG code) {
  auto* ctx = GetTestContext(WdfIoQueueGetDevice(queue));
  noteMax(ctx->maxInFlight, ++ctx->inFlight);
  {
    std::lock_guard lk(ctx->threadsMutex);
    ctx->controlThreads.push_back(std::this_thread::get_id());
  }
  if (code == 3) {  // completed later by the test
    --ctx->inFlight;
    ctx->parked = request;
    return;
  }
  if (code >= 4 && code <= 8) {
    CommandAndWait(ctx, code);
    --ctx->inFlight;
    ++ctx->served;
    WdfRequestComplete(request, STATUS_SUCCESS);
    return;
  }
  std::this_thread::sleep_for(code == 2 ? 100ms : 2ms);
  if (ctx->released) ++ctx->servedReleased;
  PVOID out = nullptr;
  NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, 4, &out, nullptr);
  if (NT_SUCCESS(status)) std::memcpy(out, &code, 4);
  --ctx->inFlight;
  ++ctx->served;
  WdfRequestCompleteWithInformation(request, status, NT_SUCCESS(status) ? 4 : 0);
  (void)outLen;
}

void FileCreate(WDFDEVICE, WDFREQUEST request, WDFFILEOBJECT) { WdfRequestComplete(request, STATUS_SUCCESS); }

void FileClose(WDFFILEOBJECT file) {
  auto* ctx = GetTestContext(WdfFileObjectGetDevice(file));
  ctx->closesBeforeServed = ctx->served.load();
  ++ctx->closes;
}

BOOLEAN Isr(WDFINTERRUPT interrupt, ULONG) {
  auto* ctx = GetTestContext(WdfInterruptGetDevice(interrupt));
  // The line goes down before the call is counted: a test that raises it again on seeing the
  // count must not have its raise taken down by this call.
  if (!ctx->keepLine) (void)READ_REGISTER_UCHAR(ctx->window, 0);
  {
    std::lock_guard lk(ctx->threadsMutex);
    ctx->isrThreads.insert(std::this_thread::get_id());
  }
  if (!WdfInterruptQueueDpcForIsr(interrupt)) ++ctx->queueRefused;
  ++ctx->isrCalls;
  return TRUE;
}

void Dpc(WDFINTERRUPT interrupt, WDFOBJECT) {
  auto* ctx = GetTestContext(WdfInterruptGetDevice(interrupt));
  noteMax(ctx->maxDpcInFlight, ++ctx->dpcInFlight);
  {
    std::lock_guard lk(ctx->threadsMutex);
    ctx->dpcThreads.insert(std::this_thread::get_id());
  }
  ++ctx->dpcStarts;
  eventually([&] { return !ctx->holdDpc; });  // bounded: a failed test does not hang the DPC thread
  // As a card with more to say, which raises the line the moment its interrupt is let through.
  if (ctx->raisesInDpc.fetch_sub(1) > 0) WRITE_REGISTER_UCHAR(ctx->window, kCommand, 1);
  --ctx->dpcInFlight;
  ++ctx->dpcRuns;
  KeSetEvent(&ctx->dpcDone, 0, FALSE);
}

NTSTATUS Prepare(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST translated) {
  auto* ctx = GetTestContext(device);
  BUS_INTERFACE_STANDARD bus;
  NTSTATUS status = WdfFdoQueryForInterface(device, &GUID_BUS_INTERFACE_STANDARD, &bus, 64, 1, nullptr);
  if (!NT_SUCCESS(status)) return status;
  UCHAR config[2];
  bus.GetBusData(bus.Context, PCI_WHICHSPACE_CONFIG, config, 0, 2);
  ctx->configVendor = static_cast<USHORT>(config[0] | config[1] << 8);
  KeInitializeEvent(&ctx->dpcDone, SynchronizationEvent, FALSE);
  KeInitializeSpinLock(&ctx->lock);
  ExInitializeFastMutex(&ctx->gate);
  auto* d = WdfCmResourceListGetDescriptor(translated, 0);
  ctx->window = MmMapIoSpace(device, d->u.Memory.Start, d->u.Memory.Length, MmNonCached);
  return ctx->window ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS Release(WDFDEVICE device, WDFCMRESLIST) {
  auto* ctx = GetTestContext(device);
  if (!ctx) return STATUS_INVALID_PARAMETER;
  ctx->released = true;
  MmUnmapIoSpace(ctx->window);
  return STATUS_SUCCESS;
}

void Cleanup(WDFOBJECT) { ++cleanups; }

NTSTATUS DeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  WDF_PNPPOWER_EVENT_CALLBACKS pnp;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
  pnp.EvtDevicePrepareHardware = Prepare;
  pnp.EvtDeviceReleaseHardware = Release;
  WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
  WDF_FILEOBJECT_CONFIG file;
  WDF_FILEOBJECT_CONFIG_INIT(&file, FileCreate, FileClose, nullptr);
  WdfDeviceInitSetFileObjectConfig(init, &file, nullptr);
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, TestContext);
  attributes.EvtCleanupCallback = Cleanup;
  WDFDEVICE device;
  NTSTATUS status = WdfDeviceCreate(&init, &attributes, &device);
  if (!NT_SUCCESS(status)) return status;
  WDF_INTERRUPT_CONFIG ic;
  WDF_INTERRUPT_CONFIG_INIT(&ic, Isr, Dpc);
  WDFINTERRUPT interrupt;
  status = WdfInterruptCreate(device, &ic, nullptr, &interrupt);
  if (!NT_SUCCESS(status)) return status;
  WDF_IO_QUEUE_CONFIG qc;
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&qc, WdfIoQueueDispatchSequential);
  qc.EvtIoDeviceControl = Control;
  WDFQUEUE queue;
  return WdfIoQueueCreate(device, &qc, nullptr, &queue);
}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT object) {
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, DeviceAdd);
  return WdfDriverCreate(object, "test", nullptr, &config, nullptr);
}

struct Framework : testing::Test {
  Framework() : pnp(object, hw, 0, GUID{}) {
    EXPECT_EQ(TestDriverEntry(&object), STATUS_SUCCESS);
    EXPECT_EQ(pnp.add(), STATUS_SUCCESS);
    EXPECT_EQ(pnp.start(false), STATUS_SUCCESS);
    ctx = GetTestContext(pnp.device());
  }
  BareDevice hw;
  kmdf::DriverObject object;
  kmdf::PnpDevice pnp;
  TestContext* ctx;
};

TEST(Events, TimeOutIsASuccessStatusAndKindsBehave) {
  KEVENT ev;
  KeInitializeEvent(&ev, NotificationEvent, FALSE);
  LARGE_INTEGER t = RelativeMilliseconds(10);
  NTSTATUS s = KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &t);
  EXPECT_EQ(s, STATUS_TIMEOUT);
  EXPECT_TRUE(NT_SUCCESS(s));
  KeSetEvent(&ev, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &t), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&ev), 1);  // a notification event stays set

  KEVENT sync;
  KeInitializeEvent(&sync, SynchronizationEvent, TRUE);
  EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &t), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &t), STATUS_TIMEOUT);

  std::thread setter([&] {
    std::this_thread::sleep_for(5ms);
    KeSetEvent(&sync, IO_NO_INCREMENT, FALSE);
  });
  EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  setter.join();
}

// Under TimelessWaits a wait gives what stands at once: the event set, or a time-out without
// waiting (an hour here, which a real wait would not survive); delays and stalls do not wait
// either. Only while it lives.
TEST(Events, TimelessWaitsTakeNoTime) {
  KEVENT ev;
  KeInitializeEvent(&ev, SynchronizationEvent, FALSE);
  const LARGE_INTEGER hour = RelativeMilliseconds(3'600'000);
  {
    kmdf::TimelessWaits timeless;
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &hour), STATUS_TIMEOUT);
    KeSetEvent(&ev, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &hour), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&ev), 0);  // taken, as a synchronization event is
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &hour), STATUS_SUCCESS);
    KeStallExecutionProcessor(3'600'000'000u);
  }
  const LARGE_INTEGER shortWait = RelativeMilliseconds(20);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &shortWait), STATUS_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);  // waits again once it is gone
}

TEST(Interlocked, WorkOnPlainAndAtomicFields) {
  LONG plain = 0;
  std::atomic<ULONG> flags{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 1000; ++j) InterlockedIncrement(&plain);
      InterlockedOr(&flags, ULONG{1u << i});
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(plain, 4000);
  EXPECT_EQ(flags, 0xFu);
  EXPECT_EQ(InterlockedAnd(&flags, ULONG{0x3}), 0xFu);
  EXPECT_EQ(InterlockedCompareExchange(&plain, LONG{7}, LONG{4000}), 4000);
  EXPECT_EQ(plain, 7);
}

// One service pass over a line: `downAfter` calls lower it, `declineAt` is the call that declines
// it, `stopAt` the call before which a disconnect comes (0: never).
struct PassCase {
  const char* what;
  int downAfter, declineAt, stopAt;
  kmdf::ServicePass result;
  int calls;
};

TEST(ServicePass, IsBoundedAndEndsOnTheLineADeclineOrAStop) {
  constexpr int kMax = kmdf::Interrupt::kMaxServiceCalls;
  const PassCase cases[] = {
      {"line not up", 0, 0, 0, kmdf::ServicePass::LineDown, 0},
      {"down after three", 3, 0, 0, kmdf::ServicePass::LineDown, 3},
      {"down on the last call", kMax, 0, 0, kmdf::ServicePass::LineDown, kMax},
      {"stuck line", 1 << 30, 0, 0, kmdf::ServicePass::Bounded, kMax},
      {"declined", 1 << 30, 2, 0, kmdf::ServicePass::NotTaken, 2},
      {"disconnected", 1 << 30, 0, 5, kmdf::ServicePass::Stopped, 4},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto result = kmdf::runServicePass(
        kMax, [&] { return c.stopAt == 0 || calls + 1 < c.stopAt; }, [&] { return calls < c.downAfter; },
        [&] { return ++calls != c.declineAt; });
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
  }
}

TEST_F(Framework, ContextIsZeroAndPreparationSawTheDevice) {
  EXPECT_EQ(ctx->value, 0);
  EXPECT_EQ(ctx->configVendor, 0x1234);
  EXPECT_TRUE(ctx->window);
  EXPECT_EQ(ctx->window.length(), 0x100u);
  WRITE_REGISTER_ULONG(ctx->window, 0x10, 0xA1B2C3D4);
  EXPECT_EQ(hw.mem[0x10], 0xD4);
  EXPECT_EQ(READ_REGISTER_USHORT(ctx->window, 0x12), 0xA1B2);
  EXPECT_EQ(READ_REGISTER_ULONG(ctx->window, 0xFE), 0xFFFFFFFFu);  // beyond the window
  WRITE_REGISTER_UCHAR(ctx->window, 0x100, 1);                     // writes nothing
}

TEST_F(Framework, MappingNeedsAResourceOfTheDevice) {
  PHYSICAL_ADDRESS wrong{0x1000};
  EXPECT_FALSE(MmMapIoSpace(pnp.device(), wrong, 16, MmNonCached));
  PHYSICAL_ADDRESS right{0xE0000000};
  EXPECT_FALSE(MmMapIoSpace(pnp.device(), right, 0x101, MmNonCached));
  EXPECT_TRUE(MmMapIoSpace(pnp.device(), right, 0x80, MmNonCached));
}

TEST_F(Framework, QueueServesOneRequestAtATime) {
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&, i] {
      uint64_t h = 0;
      ASSERT_EQ(pnp.open(&h), STATUS_SUCCESS);
      for (int j = 0; j < 5; ++j) {
        auto r = pnp.control(h, static_cast<uint32_t>(100 + i), {}, 8);
        if (r.status == STATUS_SUCCESS && r.output.size() == 4 && r.output[0] == 100 + i) ++good;
      }
      pnp.close(h);
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(good, 20);
  EXPECT_EQ(ctx->maxInFlight, 1);
  EXPECT_EQ(ctx->closes, 4);
}

TEST_F(Framework, IdleQueueDispatchesOnTheSubmitterAndABusyOneOnItsOwnThread) {
  uint64_t h = 0;
  ASSERT_EQ(pnp.open(&h), STATUS_SUCCESS);
  EXPECT_EQ(pnp.control(h, 1, {}, 8).status, STATUS_SUCCESS);  // idle: no hand-off
  std::thread::id slowThread;
  std::thread slow([&] {
    slowThread = std::this_thread::get_id();
    pnp.control(h, 2, {}, 8);  // code 2 takes 100 ms
  });
  ASSERT_TRUE(eventually([&] { return ctx->inFlight == 1; }));
  EXPECT_EQ(pnp.control(h, 1, {}, 8).status, STATUS_SUCCESS);  // arrives while busy
  slow.join();
  EXPECT_EQ(ctx->maxInFlight, 1);
  std::lock_guard lk(ctx->threadsMutex);
  ASSERT_EQ(ctx->controlThreads.size(), 3u);
  EXPECT_EQ(ctx->controlThreads[0], std::this_thread::get_id());
  EXPECT_EQ(ctx->controlThreads[1], slowThread);
  EXPECT_NE(ctx->controlThreads[2], std::this_thread::get_id());
  EXPECT_NE(ctx->controlThreads[2], slowThread);
  pnp.close(h);
}

TEST_F(Framework, RequestLeftPendingKeepsTheQueueBusyUntilCompleted) {
  uint64_t h = 0;
  ASSERT_EQ(pnp.open(&h), STATUS_SUCCESS);
  std::atomic<bool> pendingDone{false};
  std::thread submitter([&] {
    auto r = pnp.control(h, 3, {}, 8);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    pendingDone = true;
  });
  ASSERT_TRUE(eventually([&] { return ctx->parked.load() != nullptr; }));
  std::thread second([&] { EXPECT_EQ(pnp.control(h, 1, {}, 8).status, STATUS_SUCCESS); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ctx->served, 0);  // waits behind the pending one
  WdfRequestCompleteWithInformation(ctx->parked.exchange(nullptr), STATUS_SUCCESS, 0);
  submitter.join();
  second.join();
  EXPECT_TRUE(pendingDone);
  EXPECT_EQ(ctx->served, 1);
  pnp.close(h);
}

TEST_F(Framework, BufferTooSmallWhenOutputIsShort) {
  uint64_t h = 0;
  ASSERT_EQ(pnp.open(&h), STATUS_SUCCESS);
  auto r = pnp.control(h, 1, {}, 3);
  EXPECT_EQ(r.status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_TRUE(r.output.empty());
  pnp.close(h);
}

TEST_F(Framework, CloseWaitsForTheHandlesRequestInProgress) {
  uint64_t h = 0;
  ASSERT_EQ(pnp.open(&h), STATUS_SUCCESS);
  std::thread slow([&] { pnp.control(h, 2, {}, 8); });  // code 2 takes 100 ms
  ASSERT_TRUE(eventually([&] { return ctx->inFlight == 1; }));
  pnp.close(h);
  EXPECT_EQ(ctx->closes, 0);
  slow.join();
  ASSERT_TRUE(eventually([&] { return ctx->closes == 1; }));
  EXPECT_EQ(ctx->closesBeforeServed, 1);  // closed after the request was served
}

TEST_F(Framework, ReleaseWaitsForTheRequestInProgressAndTheQueueGoesOn) {
  uint64_t h = 0;
  ASSERT_EQ(pnp.open(&h), STATUS_SUCCESS);
  std::thread slow([&] { pnp.control(h, 2, {}, 8); });  // code 2 takes 100 ms
  ASSERT_TRUE(eventually([&] { return ctx->inFlight == 1; }));
  pnp.releaseHardware();
  EXPECT_TRUE(ctx->released);
  slow.join();
  EXPECT_EQ(ctx->servedReleased, 0);  // the windows stayed until it was done
  EXPECT_EQ(pnp.control(h, 1, {}, 8).status, STATUS_SUCCESS);  // later requests are still served
  EXPECT_EQ(ctx->servedReleased, 1);
  pnp.close(h);
}

TEST_F(Framework, InterruptRunsIsrAndItsDeferredRoutine) {
  hw.raise();
  ASSERT_TRUE(eventually([&] { return ctx->dpcRuns == 1; }));
  EXPECT_EQ(ctx->isrCalls, 1);
  EXPECT_FALSE(hw.line);
  std::lock_guard lk(ctx->threadsMutex);
  EXPECT_EQ(ctx->dpcThreads, ctx->isrThreads);  // right after the service routine, no hand-off
}

// The service routine takes the line but never lowers it: the deferred routine still runs, one
// at a time, and the interrupt still disconnects (at the fixture's end).
TEST_F(Framework, StuckLineStarvesNeitherTheDeferredRoutineNorTheDisconnect) {
  ctx->keepLine = true;
  hw.raise();
  ASSERT_TRUE(eventually([&] { return ctx->dpcRuns >= 3; }));
  EXPECT_GE(ctx->isrCalls, 3);
  EXPECT_EQ(ctx->maxDpcInFlight, 1);
}

TEST_F(Framework, QueuingAQueuedDeferredRoutineReportsIt) {
  ctx->holdDpc = true;
  hw.raise();
  ASSERT_TRUE(eventually([&] { return ctx->dpcStarts == 1; }));
  hw.raise();  // the first routine is running, no longer queued: this one is queued
  ASSERT_TRUE(eventually([&] { return ctx->isrCalls == 2; }));
  hw.raise();  // and this one finds it queued
  ASSERT_TRUE(eventually([&] { return ctx->isrCalls == 3; })) << ctx->isrCalls << " calls, " << ctx->dpcStarts << " starts";
  EXPECT_EQ(ctx->queueRefused, 1);
  EXPECT_EQ(ctx->dpcStarts, 1);  // the queued one waits for the running one
  ctx->holdDpc = false;
  ASSERT_TRUE(eventually([&] { return ctx->dpcRuns == 2; }));
  EXPECT_EQ(ctx->maxDpcInFlight, 1);
}

// A flush waits for the deferred routine under way and the one queued behind it, and no longer.
TEST_F(Framework, FlushEndsOnceNoRoutineRunsOrWaits) {
  ctx->holdDpc = true;
  hw.raise();
  ASSERT_TRUE(eventually([&] { return ctx->dpcStarts == 1; }));
  hw.raise();  // queued behind the running one
  ASSERT_TRUE(eventually([&] { return ctx->isrCalls == 2; }));
  kmdf::Interrupt* interrupt = pnp.device()->interrupt();
  EXPECT_FALSE(interrupt->flush(std::chrono::milliseconds(50)));
  ctx->holdDpc = false;
  EXPECT_TRUE(interrupt->flush(std::chrono::seconds(10)));
  EXPECT_EQ(ctx->dpcRuns, 2);
  EXPECT_TRUE(interrupt->flush(std::chrono::milliseconds(0)));  // nothing left: at once
}

// A request whose own access raises the line takes the interrupt on its own thread right after
// that access, with no interrupt thread woken: its next step sees the deferred routine's work. Under
// a spin lock (where the deferred routine may not run) the interrupt's threads take it, and the
// stalling request still sees it; one still owed when the request blocks on a lock, whose holder
// may wait for the interrupt, they take too.
struct OwnInterruptCase {
  ULONG code;
  const char* name;
  bool onRequestThread;
};

void PrintTo(const OwnInterruptCase& c, std::ostream* os) { *os << c.name; }

class OwnInterrupt : public Framework, public testing::WithParamInterface<OwnInterruptCase> {};

TEST_P(OwnInterrupt, IsTakenWhereTheRequestCanTakeIt) {
  const OwnInterruptCase& c = GetParam();
  uint64_t h = 0;
  ASSERT_EQ(pnp.open(&h), STATUS_SUCCESS);
  // A request that raises nothing comes first; the second is the one watched.
  EXPECT_EQ(pnp.control(h, 1, {}, 8).status, STATUS_SUCCESS);
  std::thread holder;
  if (c.code == 7) {
    std::atomic<bool> held{false};
    holder = std::thread([&] {
      ExAcquireFastMutex(&ctx->gate);
      held = true;
      ctx->sawDpcInTime = eventually([&] { return ctx->dpcRuns > 0; });
      ExReleaseFastMutex(&ctx->gate);
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));
  }
  EXPECT_EQ(pnp.control(h, c.code, {}, 8).status, STATUS_SUCCESS);
  if (holder.joinable()) holder.join();
  ASSERT_TRUE(eventually([&] { return ctx->dpcRuns == 1; }));
  if (c.code != 6) {
    EXPECT_TRUE(ctx->sawDpcInTime);
  }
  EXPECT_EQ(ctx->isrCalls, 1);
  EXPECT_FALSE(hw.line);
  std::lock_guard lk(ctx->threadsMutex);
  ASSERT_EQ(ctx->controlThreads.size(), 2u);
  const std::thread::id request = ctx->controlThreads[1];
  EXPECT_EQ(ctx->isrThreads.count(request) == 1, c.onRequestThread);
  EXPECT_EQ(ctx->dpcThreads.count(request) == 1, c.onRequestThread);
  pnp.close(h);
}

INSTANTIATE_TEST_SUITE_P(Framework, OwnInterrupt,
                         testing::Values(OwnInterruptCase{4, "WaitForAnEvent", true},
                                         OwnInterruptCase{5, "StallUnderASpinLock", false},
                                         OwnInterruptCase{6, "ReturnAtOnce", true},
                                         OwnInterruptCase{7, "BlockOnAFastMutex", false},
                                         OwnInterruptCase{8, "LookRightAfterTheAccess", true}),
                         [](const testing::TestParamInfo<OwnInterruptCase>& info) { return info.param.name; });

// A request that returns at once takes its own interrupt as it leaves; each deferred routine it
// runs there raises the line again on its thread. Every raise is serviced: the first few rounds on
// the request's thread, the rest by the interrupt's threads.
struct RaisedAgainCase {
  int raises;
  const char* name;
};

void PrintTo(const RaisedAgainCase& c, std::ostream* os) { *os << c.name; }

class RaisedAgain : public Framework, public testing::WithParamInterface<RaisedAgainCase> {};

TEST_P(RaisedAgain, AsTheRequestLeavesIsServiced) {
  const int raises = GetParam().raises;
  uint64_t h = 0;
  ASSERT_EQ(pnp.open(&h), STATUS_SUCCESS);
  EXPECT_EQ(pnp.control(h, 1, {}, 8).status, STATUS_SUCCESS);  // as in OwnInterrupt
  ctx->raisesInDpc = raises;
  EXPECT_EQ(pnp.control(h, 6, {}, 8).status, STATUS_SUCCESS);
  EXPECT_TRUE(eventually([&] { return ctx->dpcRuns == 1 + raises; })) << ctx->dpcRuns;
  EXPECT_FALSE(hw.line);
  std::lock_guard lk(ctx->threadsMutex);
  EXPECT_TRUE(ctx->dpcThreads.count(ctx->controlThreads.at(1)));
  if (raises < kmdf::interrupt_context::kOwnRounds)
    EXPECT_EQ(ctx->dpcThreads.size(), 1u);
  else
    EXPECT_GT(ctx->dpcThreads.size(), 1u);
  pnp.close(h);
}

INSTANTIATE_TEST_SUITE_P(Framework, RaisedAgain,
                         testing::Values(RaisedAgainCase{1, "Once"},
                                         RaisedAgainCase{kmdf::interrupt_context::kOwnRounds + 2, "MoreThanItsRounds"}),
                         [](const testing::TestParamInfo<RaisedAgainCase>& info) { return info.param.name; });

// A line raised by another thread while a request runs is still the interrupt threads' work.
TEST_F(Framework, LineRaisedElsewhereDuringARequestGoesToTheInterruptThreads) {
  uint64_t h = 0;
  ASSERT_EQ(pnp.open(&h), STATUS_SUCCESS);
  std::thread slow([&] { pnp.control(h, 2, {}, 8); });  // code 2 takes 100 ms
  ASSERT_TRUE(eventually([&] { return ctx->inFlight == 1; }));
  hw.raise();
  EXPECT_TRUE(eventually([&] { return ctx->dpcRuns == 1; }));
  EXPECT_EQ(ctx->inFlight, 1);  // taken while the request still ran
  slow.join();
  std::lock_guard lk(ctx->threadsMutex);
  EXPECT_EQ(ctx->dpcThreads.count(ctx->controlThreads[0]), 0u);
  pnp.close(h);
}

TEST(FrameworkLifetime, DeviceCleanupRunsOnceWhenTheDeviceGoes) {
  int before = cleanups;
  {
    BareDevice hw;
    kmdf::DriverObject object;
    kmdf::PnpDevice pnp(object, hw, 0, GUID{});
    ASSERT_EQ(TestDriverEntry(&object), STATUS_SUCCESS);
    ASSERT_EQ(pnp.add(), STATUS_SUCCESS);
    ASSERT_EQ(pnp.start(false), STATUS_SUCCESS);
    uint64_t h = 0;
    ASSERT_EQ(pnp.open(&h), STATUS_SUCCESS);
    auto* ctx = GetTestContext(pnp.device());
    pnp.stop();  // closes what is open, releases the hardware
    EXPECT_EQ(ctx->closes, 1);
    EXPECT_FALSE(ctx->window);
    EXPECT_EQ(cleanups, before);
  }
  EXPECT_EQ(cleanups, before + 1);
}

}  // namespace
