// The user-interrupt ring and the debug-text queue, each under its own lock.
#include "card-driver/event_queues.h"

#include <cstring>

NTSTATUS RingInit(UserIntQueue* queue, USHORT size) {
  if (!queue || size == 0) return STATUS_INVALID_PARAMETER;
  // Indexes wrap with & (size - 1), which works only for a power of two. For example, 256 passes
  // (256 & 255 = 0) but 100 is refused (100 & 99 = 96).
  if ((size & (size - 1)) != 0) return STATUS_INVALID_PARAMETER;
  KeInitializeSpinLock(&queue->lock);
  // Allocates outside the lock; if the allocation fails, the fields are left as they were.
  auto* buffer = static_cast<UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, size, kUserIntQueueTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  KIRQL irql;
  KeAcquireSpinLock(&queue->lock, &irql);
  queue->buffer = buffer;
  queue->size = size;
  queue->readIndex = queue->writeIndex = queue->count = 0;
  KeReleaseSpinLock(&queue->lock, irql);
  return STATUS_SUCCESS;
}

NTSTATUS RingPush(UserIntQueue* queue, UCHAR code) {
  if (!queue) return STATUS_INVALID_PARAMETER;
  KIRQL irql;
  KeAcquireSpinLock(&queue->lock, &irql);
  NTSTATUS status = STATUS_SUCCESS;
  // count, not the indexes, tells a full ring from an empty one, so all size slots are usable. A
  // full ring refuses the new code and keeps the queued ones, and a freed ring with a null buffer
  // refuses every push.
  if (!queue->buffer || queue->count == queue->size) {
    status = STATUS_BUFFER_TOO_SMALL;
  } else {
    queue->buffer[queue->writeIndex] = code;
    queue->writeIndex = static_cast<USHORT>((queue->writeIndex + 1) & (queue->size - 1));
    ++queue->count;
  }
  KeReleaseSpinLock(&queue->lock, irql);
  return status;
}

NTSTATUS RingPop(UserIntQueue* queue, UCHAR* code) {
  if (!queue || !code) return STATUS_INVALID_PARAMETER;
  KIRQL irql;
  KeAcquireSpinLock(&queue->lock, &irql);
  NTSTATUS status = STATUS_SUCCESS;
  // When the ring is empty, *code is left untouched.
  if (queue->count == 0) {
    status = STATUS_NO_MORE_ENTRIES;
  } else {
    *code = queue->buffer[queue->readIndex];
    queue->readIndex = static_cast<USHORT>((queue->readIndex + 1) & (queue->size - 1));
    --queue->count;
  }
  KeReleaseSpinLock(&queue->lock, irql);
  return status;
}

USHORT RingCount(UserIntQueue* queue) {
  if (!queue) return 0;
  KIRQL irql;
  KeAcquireSpinLock(&queue->lock, &irql);
  USHORT count = queue->count;
  KeReleaseSpinLock(&queue->lock, irql);
  return count;
}

void RingClear(UserIntQueue* queue) {
  if (!queue) return;
  KIRQL irql;
  KeAcquireSpinLock(&queue->lock, &irql);
  // Drops every queued code but keeps the buffer and size, so pushes work again at once.
  queue->readIndex = queue->writeIndex = queue->count = 0;
  KeReleaseSpinLock(&queue->lock, irql);
}

void RingFree(UserIntQueue* queue) {
  if (!queue) return;
  UCHAR* buffer;
  KIRQL irql;
  KeAcquireSpinLock(&queue->lock, &irql);
  buffer = queue->buffer;
  queue->buffer = nullptr;
  queue->size = queue->readIndex = queue->writeIndex = queue->count = 0;
  KeReleaseSpinLock(&queue->lock, irql);
  // Frees the buffer after the lock is released. Size 0 and a null buffer make any later push fail
  // instead of writing to the freed buffer.
  if (buffer) ExFreePoolWithTag(buffer, kUserIntQueueTag);
}

void DebugQueuePush(DebugTextQueue* queue, const UCHAR* text, UCHAR length) {
  if (length > TQ500_DPRAM_DEBUG_TEXT_MAX) length = TQ500_DPRAM_DEBUG_TEXT_MAX;
  // Uses the AtDpcLevel variant, so the caller must already be at DISPATCH_LEVEL.
  KeAcquireSpinLockAtDpcLevel(&queue->lock);
  UCHAR w = queue->writeIndex;
  if (length) std::memcpy(queue->text[w], text, length);
  queue->text[w][length] = 0;
  queue->length[w] = length;
  queue->writeIndex = static_cast<UCHAR>(w + 1);
  // A full queue drops its oldest text. Say read is 5 and write is 4: the push fills slot 4, write
  // becomes 5 and equals read, so read moves to 6 and the text in slot 5 is lost. The UCHAR
  // indexes wrap at 256, the entry count.
  if (queue->writeIndex == queue->readIndex) queue->readIndex = static_cast<UCHAR>(queue->readIndex + 1);
  KeReleaseSpinLockFromDpcLevel(&queue->lock);
}

BOOLEAN DebugQueuePop(DebugTextQueue* queue, UCHAR* buffer, ULONG* length) {
  KIRQL irql;
  KeAcquireSpinLock(&queue->lock, &irql);
  if (queue->readIndex == queue->writeIndex) {
    KeReleaseSpinLock(&queue->lock, irql);
    if (length) *length = 0;
    return FALSE;
  }
  UCHAR r = queue->readIndex;
  // length + 1 includes the NUL stored at text[r][length].
  ULONG n = queue->length[r] + 1u;
  std::memcpy(buffer, queue->text[r], n);
  queue->readIndex = static_cast<UCHAR>(r + 1);
  KeReleaseSpinLock(&queue->lock, irql);
  if (length) *length = n;
  return TRUE;
}
