// The user-interrupt code ring and the debug-text queue.
#pragma once
#include "card-driver/device_extension.h"

NTSTATUS RingInit(UserIntQueue* queue, USHORT size);  // size: a power of two
NTSTATUS RingPush(UserIntQueue* queue, UCHAR code);   // STATUS_BUFFER_TOO_SMALL when full
NTSTATUS RingPop(UserIntQueue* queue, UCHAR* code);   // STATUS_NO_MORE_ENTRIES when empty
USHORT RingCount(UserIntQueue* queue);
void RingClear(UserIntQueue* queue);
void RingFree(UserIntQueue* queue);

// length at most 100 (longer texts are cut there). When the queue is full the oldest text goes.
void DebugQueuePush(DebugTextQueue* queue, const UCHAR* text, UCHAR length);
// Copies the oldest text and its NUL into `buffer` (room for kDebugEntrySize bytes) and reports
// length + 1; false when the queue is empty.
BOOLEAN DebugQueuePop(DebugTextQueue* queue, UCHAR* buffer, ULONG* length);
