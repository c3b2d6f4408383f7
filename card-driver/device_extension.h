// The per-card device context of the driver and the records it holds: the access table of the
// card's memory, the two event queues and the named-event references. Everything per card lives
// here; the driver keeps no list of devices.
//
// Fields that the interrupt or deferred routine and the requests share are std::atomic of the
// named width (aligned, lock-free, read afresh on every access); assign and read them as plain
// values, and use the Interlocked* operations on driverFlags and openCount.
//
// Window and address limits. The accessors address memory only inside the mapped windows:
//   direct board:  window w mapped, and A + length <= barLen[w];
//   strided board: w of 1 or more (window 0 holds the control registers), windows w to w + 3
//                  mapped, and A + length <= TQ500_DPRAM_SIZE (0x2000).
// Every request that takes a window byte, RAM address or length from its caller checks them with
// DpramRangeValid() before touching the card. A request that breaks them touches no memory and is
// refused in one form for every code: the request completes with TQ500_DPRAM_LIMIT_STATUS
// (STATUS_INVALID_PARAMETER) and no data. Block reads longer than the reply buffer, user commands
// over 512 bytes and loader blocks or firmware descriptions beyond their limits are refused the
// same way.
#pragma once
#include <atomic>

#include "card_layout.h"
#include "tq500.h"
#include "kernel-framework/kmdf.h"

struct WDM2_DEVICE_EXTENSION;
using PWDM2_DEVICE_EXTENSION = WDM2_DEVICE_EXTENSION*;

enum BoardKind : UCHAR { BoardKindDirect = 0, BoardKindStrided = 1 };

constexpr unsigned kMaxWindows = 5;
// The window through which the driver reaches the mailbox and the RAM of its own steps.
constexpr UCHAR kMailboxWindow = 1;
// driverFlags bits.
constexpr ULONG DRIVER_FLAG_RX_OVERRUN = 0x10;
constexpr ULONG DRIVER_FLAG_TX_REFUSED = 0x20;
constexpr NTSTATUS TQ500_DPRAM_LIMIT_STATUS = STATUS_INVALID_PARAMETER;

// The twelve access routines of a board kind (w = window byte, A = RAM address).
struct DpramAccessors {
  void (*latchClear)(PWDM2_DEVICE_EXTENSION ext);
  BOOLEAN (*interruptPending)(PWDM2_DEVICE_EXTENSION ext);
  UCHAR (*readAnswer)(PWDM2_DEVICE_EXTENSION ext, UCHAR w);
  void (*writeCommand)(PWDM2_DEVICE_EXTENSION ext, UCHAR w, UCHAR command);
  UCHAR (*readByte)(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a);
  USHORT (*readWord)(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a);
  ULONG (*readDword)(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a);
  void (*readBlock)(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, UCHAR* dst, USHORT len);
  void (*writeByte)(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, UCHAR value);
  void (*writeWord)(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, USHORT value);
  void (*writeDword)(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, ULONG value);
  void (*writeBlock)(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, const UCHAR* src, USHORT len);
};

// Ring of one-byte user-interrupt codes.
constexpr USHORT kUserIntQueueSize = 256;
constexpr ULONG kUserIntQueueTag = 0x43425546;
struct UserIntQueue {
  UCHAR* buffer = nullptr;
  USHORT size = 0;
  USHORT readIndex = 0;
  USHORT writeIndex = 0;
  USHORT count = 0;
  KSPIN_LOCK lock;
};

// 256 entries of text + NUL; empty when the indexes are equal, so at most 255 texts.
constexpr unsigned kDebugQueueEntries = 256;
constexpr unsigned kDebugEntrySize = 102;
struct DebugTextQueue {
  UCHAR text[kDebugQueueEntries][kDebugEntrySize] = {};
  UCHAR length[kDebugQueueEntries] = {};
  UCHAR readIndex = 0;
  UCHAR writeIndex = 0;
  KSPIN_LOCK lock;
};

// A named kernel event the driver holds: object reference, handle, and the lock both are
// stored and taken under.
struct NamedEventRef {
  PKNAMED_EVENT object;
  HANDLE handle;
  KSPIN_LOCK lock;
};

struct WDM2_DEVICE_EXTENSION {
  WDFDEVICE device = nullptr;
  WDFINTERRUPT interrupt = nullptr;
  WDFQUEUE queue = nullptr;
  DpramAccessors accessors = {};
  NamedEventRef boardEvent;
  NamedEventRef debugEvent;
  NamedEventRef userIntEvent;
  UCHAR boardKind = BoardKindDirect;
  KSPIN_LOCK handleLock;
  // Serialises the last-close teardown (outside the queue), the activation and the hardware
  // release: none of them may see the board half taken over or half torn down by another.
  FAST_MUTEX boardLock;
  std::atomic<UCHAR> userIsrInstalled{0};
  UserIntQueue userIntQueue;
  std::atomic<UCHAR> lastResponse{0};
  // The stored user-command reply. Filled by the deferred routine and read by the reply fetch,
  // both under replyLock, so a fetch never mixes an old reply with a new one.
  UCHAR replyStatus = 0;
  UCHAR replyData[TQ500_REPLY_MAX] = {};
  USHORT replyLen = 0;
  KSPIN_LOCK replyLock;
  DebugTextQueue debugTextQueue;
  KEVENT responseEvent;
  std::atomic<ULONG> rxStatus{0};
  std::atomic<ULONG> txStatus{0};
  std::atomic<ULONG> modeStatus{0};
  std::atomic<ULONG> cyclicStatus{0};
  std::atomic<ULONG> cmdResponse{0};
  std::atomic<ULONG> loaderStatus{0};
  ULONG rxReadIndex = 0;
  ULONG rxRemaining = 0;
  std::atomic<ULONG> driverFlags{0};
  ULONG rxBase = 0;
  std::atomic<ULONG> commandReceived{0};
  IoSpace bar[kMaxWindows];
  ULONG barLen[kMaxWindows] = {};
  USHORT vendorId = 0;
  USHORT deviceId = 0;
  USHORT subsystemVendorId = 0;
  USHORT subsystemId = 0;
  USHORT reserved = 0;
  USHORT interruptLine = 0;
  UCHAR portCount = 0;
  std::atomic<UCHAR> boardActivated{0};
  UCHAR boardSwitchNo = 0;
  std::atomic<UCHAR> infoQueried{0};
  std::atomic<LONG> openCount{0};
  std::atomic<UCHAR> notReady{0};
  UCHAR lastStatus = 0;
  std::atomic<UCHAR> autoResetFirmware{0};
};

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(WDM2_DEVICE_EXTENSION, GetDeviceExtension)

// The window and address limits above: true when an access of `length` bytes at RAM address
// `address` through window byte `w` stays inside the mapped windows. Length 0 is inside when the
// window(s) are mapped and the address does not lie past the end.
BOOLEAN DpramRangeValid(PWDM2_DEVICE_EXTENSION ext, UCHAR w, ULONG address, ULONG length);
