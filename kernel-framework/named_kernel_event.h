// Named kernel events, opened or created by their kernel name ("\BaseNamedObjects\X"), which names
// the same object as the user-mode "Global\X". A handle and an object reference each keep the
// event alive; the handle is closed with ZwClose and the reference dropped with ObDereferenceObject.
#pragma once
#include <memory>
#include <string_view>

#include "kernel-framework/wdf_types.h"

namespace platform {
class NamedEvent;
}

using PKNAMED_EVENT = std::shared_ptr<platform::NamedEvent>;  // an object reference

struct HANDLE {
  PKNAMED_EVENT object;
  explicit operator bool() const { return object != nullptr; }
};

// Opens the event of that name, or creates it as a notification event, not signalled.
// Returns the event (not a counted reference) and the handle; null and an empty handle on failure.
platform::NamedEvent* IoCreateNotificationEvent(std::string_view kernelName, HANDLE* handle);
NTSTATUS ObReferenceObjectByHandle(const HANDLE& handle, PKNAMED_EVENT* object);
void ObDereferenceObject(PKNAMED_EVENT& object);
NTSTATUS ZwClose(HANDLE& handle);

LONG KeSetEvent(const PKNAMED_EVENT& event, LONG increment, BOOLEAN wait);
LONG KeResetEvent(const PKNAMED_EVENT& event);
void KeClearEvent(const PKNAMED_EVENT& event);
