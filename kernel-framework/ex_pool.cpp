/*
 * Pool allocation over calloc and free, ignoring pool flags and tags.
 */
#include "kernel-framework/ex_pool.h"

#include <cstdlib>

PVOID ExAllocatePool2(POOL_FLAGS, SIZE_T bytes, ULONG) {
  if (bytes == 0) return nullptr;
  return std::calloc(1, bytes);
}

void ExFreePoolWithTag(PVOID p, ULONG) { std::free(p); }
