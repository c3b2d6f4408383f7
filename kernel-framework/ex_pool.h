// Pool allocation. Allocations come back zero-filled; a failed allocation is null.
#pragma once
#include "kernel-framework/wdf_types.h"

using POOL_FLAGS = ULONG64;
constexpr POOL_FLAGS POOL_FLAG_NON_PAGED = 0x40;
constexpr POOL_FLAGS POOL_FLAG_PAGED = 0x100;

PVOID ExAllocatePool2(POOL_FLAGS flags, SIZE_T bytes, ULONG tag);
void ExFreePoolWithTag(PVOID p, ULONG tag);
