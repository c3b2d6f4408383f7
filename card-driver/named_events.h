// The per-board named events the driver opens, signals and closes.
#pragma once
#include <string>

#include "card-driver/device_extension.h"

constexpr const char* kBoardEventPrefix = "\\BaseNamedObjects\\TQ500Event";
constexpr const char* kDebugEventPrefix = "\\BaseNamedObjects\\TQ500Debug";
constexpr const char* kUserIntEventPrefix = "\\BaseNamedObjects\\TQ500UserI";
constexpr UCHAR kMaxEventBoardNo = 15;

// Prefix, '0' and one lower-case hex digit; empty for board numbers above 15, which have no name.
std::string KernelEventName(const char* prefix, UCHAR boardNo);

void NamedEventRefInit(NamedEventRef* ref);
// Opens (or creates) the event, resets it and holds it; an event held before is closed.
// STATUS_INVALID_PARAMETER for a board number above 15; the failure status when it cannot be
// opened (nothing is held then).
NTSTATUS NamedEventOpen(NamedEventRef* ref, const char* prefix, UCHAR boardNo);
void NamedEventClose(NamedEventRef* ref);
BOOLEAN NamedEventHeld(NamedEventRef* ref);
// Sets the event while a reference is held; false when none is held.
BOOLEAN NamedEventSignal(NamedEventRef* ref);

// The handle and reference taken out of a NamedEventRef, to be closed outside any lock.
struct TakenNamedEvent {
  HANDLE handle;
  PKNAMED_EVENT object;
};
TakenNamedEvent NamedEventTake(NamedEventRef* ref);
void NamedEventRelease(TakenNamedEvent& taken);
