/*
 * Backs the kernel named-event calls with a platform named event held by shared pointer. The
 * handle and each reference taken from it point at the same event, so it lives until the handle is
 * closed and every reference is dropped. Set and reset ignore a null event and always return 0.
 */
#include "kernel-framework/named_kernel_event.h"

#include "platform/named_event.h"

platform::NamedEvent* IoCreateNotificationEvent(std::string_view kernelName, HANDLE* handle) {
  // Emptied first, so a failed create leaves an empty handle.
  handle->object.reset();
  std::unique_ptr<platform::NamedEvent> ev =
      platform::NamedEvent::createOrOpen(kernelName, platform::EventKind::Notification, false);
  if (!ev) return nullptr;
  handle->object = PKNAMED_EVENT(std::move(ev));
  return handle->object.get();
}

NTSTATUS ObReferenceObjectByHandle(const HANDLE& handle, PKNAMED_EVENT* object) {
  if (!handle.object) return STATUS_INVALID_PARAMETER;
  *object = handle.object;
  return STATUS_SUCCESS;
}

void ObDereferenceObject(PKNAMED_EVENT& object) { object.reset(); }

NTSTATUS ZwClose(HANDLE& handle) {
  if (!handle.object) return STATUS_INVALID_PARAMETER;
  handle.object.reset();
  return STATUS_SUCCESS;
}

LONG KeSetEvent(const PKNAMED_EVENT& event, LONG, BOOLEAN) {
  if (event) event->set();
  return 0;
}

LONG KeResetEvent(const PKNAMED_EVENT& event) {
  if (event) event->reset();
  return 0;
}

void KeClearEvent(const PKNAMED_EVENT& event) { KeResetEvent(event); }
