// Discovery: count the card devices, ask each for its description and build the board table.
#include "card-library/discovery.h"

#include <cstring>
#include <exception>
#include <vector>

#include "card-library/library_state.h"
#include "tq500_ioctl.h"
#include "platform/clocks.h"
#include "platform/guid.h"

namespace tq500lib {
namespace {

// Only the first 16 listed interfaces are counted, however many the platform reports.
constexpr unsigned kMaxDevices = 16;

// Index of a known kind in kindCount, or -1.
int KindSlot(uint16_t subDeviceId) {
  switch (subDeviceId & TQ500_KIND_MASK) {
    case TQ500_KIND_TQ500: return 0;
    case TQ500_KIND_HRB500: return 1;
    case TQ500_KIND_WZL500: return 2;
    default: return -1;
  }
}

// Compares only these three fields; any other part of the GUID is not looked at.
bool SameClass(const platform::Guid& a, const platform::Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3;
}

void TraceBoardInfo(const BoardInfoReply& info) {
  Trace("PortNum %d\r\n", info.portCount);
  Trace("DeviceID %lX\r\n", static_cast<unsigned long>(info.deviceId));
  Trace("VendorID %lX\r\n", static_cast<unsigned long>(info.vendorId));
  Trace("SubDeviceID %lX\r\n", static_cast<unsigned long>(info.subDeviceId));
  Trace("SubVendorID %lX\r\n", static_cast<unsigned long>(info.subVendorId));
  Trace("SubAuxID %lX\r\n", static_cast<unsigned long>(info.subAuxId));
}

// An exception from listing becomes false, so discovery reports failure instead of throwing.
bool ListCardDevices(std::vector<platform::DeviceInterfaceEntry>* list) {
  try {
    *list = platform::listDeviceInterfaces(CardInterfaceGuid());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

platform::Guid CardInterfaceGuid() {
  return platform::guidFrom(tq500::GUID_DEVINTERFACE_TQ500);
}

std::unique_ptr<platform::DeviceHandle> OpenBoardDevice(uint8_t index) {
  std::vector<platform::DeviceInterfaceEntry> list;
  // The interfaces are listed afresh on each call, so index means a place in the current
  // enumeration.
  if (!ListCardDevices(&list) || index >= list.size()) return nullptr;
  try {
    return platform::DeviceHandle::open(list[index].path);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A board is skipped silently when the driver call fails, its kind is unknown or its switch number
// is not below TQ500_MAX_BOARDS. The table is indexed by switch number, and enumIndex records the
// enumeration place.
void QueryBoardInfo(platform::DeviceHandle* handle, uint8_t index) {
  BoardInfoReply info{};
  uint32_t returned = 0;
  if (!CallDriver(handle, tq500::IOCTL_TQ500_GET_BOARD_INFO, nullptr, 0, &info, sizeof info, &returned))
    return;
  TraceBoardInfo(info);

  int kind = KindSlot(info.subDeviceId);
  if (kind < 0) return;
  uint8_t switchNo = static_cast<uint8_t>(info.switchNo);
  if (switchNo >= TQ500_MAX_BOARDS) return;

  LibraryState& st = state();
  BoardSlot& slot = st.boardSlots[switchNo];
  slot.portCount = static_cast<uint8_t>(info.portCount);
  slot.deviceId = info.deviceId;
  slot.vendorId = info.vendorId;
  slot.subDeviceId = info.subDeviceId;
  slot.subVendorId = info.subVendorId;
  slot.subAuxId = info.subAuxId;
  slot.irqNo = static_cast<uint8_t>(info.irqNo);
  slot.enumIndex = index;
  slot.switchNo = switchNo;
  st.totalBoards++;
  // kindIndex is the kind's count before this board: the first TQ500 gets 0, the next 1.
  slot.kindIndex = st.kindCount[kind]++;
  TraceBoardInfo(info);
}

uint16_t DriverInit() {
  Trace("[DLL][VARN-TQ500]:DriverInit");
  std::vector<platform::DeviceInterfaceEntry> list;
  if (!ListCardDevices(&list)) {
    Trace("[DLL][VARN-TQ500]:DriverInit Error");
    return TQ500_RESULT_NOT_INITIALISED;
  }

  LibraryState& st = state();
  const platform::Guid cardClass = CardInterfaceGuid();
  st.deviceCount = 0;
  // Counts only entries whose setup class matches the card interface.
  for (size_t i = 0; i < list.size() && i < kMaxDevices; ++i)
    if (SameClass(list[i].setupClass, cardClass)) st.deviceCount++;
  list.clear();
  Trace("[DLL][VARN-TQ500]:TotalBoard[%d]", st.deviceCount);
  // With no devices the flag stays clear, so EnsureDiscovered tries again on the next export call.
  if (st.deviceCount == 0) return TQ500_RESULT_NOT_INITIALISED;

  st.libraryInitialised = 1;
  for (auto& entry : st.userIsrTable) entry.store(nullptr);
  // Every entry starts unlisted and closed, with no thread or events, before the queries fill the
  // entries of the boards found.
  for (BoardSlot& slot : st.boardSlots) {
    slot.kindIndex = kNoEntry;
    slot.active = 0;
    slot.irqInstalled = 0;
    slot.device.store(nullptr);
    slot.thread.reset();
    slot.boardEvent.reset();
    slot.timerEvent.reset();
    slot.debugEvent.reset();
  }

  for (uint8_t i = 0; i < st.deviceCount; ++i) {
    std::unique_ptr<platform::DeviceHandle> device = OpenBoardDevice(i);
    if (!device) continue;
    QueryBoardInfo(device.get(), i);
  }

  platform::timeBeginPeriod(1);
  return TQ500_RESULT_SUCCESS;
}

// Discovery runs only until it first succeeds; after that no export looks for new cards. The
// result comes from the flag, not from DriverInit's return code.
bool EnsureDiscovered() {
  if (!state().libraryInitialised) DriverInit();
  return state().libraryInitialised != 0;
}

}  // namespace tq500lib
