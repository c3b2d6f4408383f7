// Named events: the reference and handle are stored and taken together under the ref's lock; the
// opening and closing themselves run outside it.
#include "card-driver/named_events.h"

// Builds the prefix, then '0', then one hex digit taken from kDigits. Board 11 gives the prefix
// followed by "0b". The bound of 15 matches the 16 digits in the table.
std::string KernelEventName(const char* prefix, UCHAR boardNo) {
  if (boardNo > kMaxEventBoardNo) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name(prefix);
  name += '0';
  name += kDigits[boardNo];
  return name;
}

// Sets up the lock, then takes out and releases whatever the ref holds, which leaves the handle
// and the object empty.
void NamedEventRefInit(NamedEventRef* ref) {
  KeInitializeSpinLock(&ref->lock);
  TakenNamedEvent old = NamedEventTake(ref);
  NamedEventRelease(old);
}

NTSTATUS NamedEventOpen(NamedEventRef* ref, const char* prefix, UCHAR boardNo) {
  std::string name = KernelEventName(prefix, boardNo);
  if (name.empty()) return STATUS_INVALID_PARAMETER;
  HANDLE handle;
  if (!IoCreateNotificationEvent(name, &handle)) return STATUS_OBJECT_NAME_NOT_FOUND;
  PKNAMED_EVENT object;
  NTSTATUS status = ObReferenceObjectByHandle(handle, &object);
  if (!NT_SUCCESS(status)) {
    ZwClose(handle);
    return status;
  }
  // The event is reset before it is published in the ref, so NamedEventSignal can never find it
  // still set from earlier.
  KeResetEvent(object);

  TakenNamedEvent old;
  KIRQL irql;
  // Only the swap runs under the spin lock. The old handle and reference are released after it,
  // because ZwClose must not run at the raised IRQL that the lock holds.
  KeAcquireSpinLock(&ref->lock, &irql);
  old.handle = std::move(ref->handle);
  old.object = std::move(ref->object);
  ref->handle = std::move(handle);
  ref->object = std::move(object);
  KeReleaseSpinLock(&ref->lock, irql);
  NamedEventRelease(old);
  return STATUS_SUCCESS;
}

TakenNamedEvent NamedEventTake(NamedEventRef* ref) {
  TakenNamedEvent taken;
  KIRQL irql;
  KeAcquireSpinLock(&ref->lock, &irql);
  taken.handle = std::move(ref->handle);
  taken.object = std::move(ref->object);
  // Moving a handle or a pointer leaves the source unchanged, so both fields are cleared
  // explicitly; that is what lets NamedEventHeld report false afterwards.
  ref->handle = HANDLE{};
  ref->object = nullptr;
  KeReleaseSpinLock(&ref->lock, irql);
  return taken;
}

void NamedEventRelease(TakenNamedEvent& taken) {
  // Each part is released only when it is set, so releasing an empty take does nothing.
  if (taken.handle) ZwClose(taken.handle);
  if (taken.object) ObDereferenceObject(taken.object);
}

void NamedEventClose(NamedEventRef* ref) {
  TakenNamedEvent taken = NamedEventTake(ref);
  NamedEventRelease(taken);
}

BOOLEAN NamedEventHeld(NamedEventRef* ref) {
  KIRQL irql;
  KeAcquireSpinLock(&ref->lock, &irql);
  BOOLEAN held = ref->object != nullptr;
  KeReleaseSpinLock(&ref->lock, irql);
  return held;
}

BOOLEAN NamedEventSignal(NamedEventRef* ref) {
  KIRQL irql;
  KeAcquireSpinLock(&ref->lock, &irql);
  BOOLEAN held = ref->object != nullptr;
  // The event is set while the lock is held, so a concurrent Take cannot release the object
  // between the null check and KeSetEvent.
  if (held) KeSetEvent(ref->object, IO_NO_INCREMENT, FALSE);
  KeReleaseSpinLock(&ref->lock, irql);
  return held;
}
