/*
 * Reads a resource list's descriptors by index; a null list counts as empty, and an index past the
 * end gives null.
 */
#include "kernel-framework/wdf_resources.h"

ULONG WdfCmResourceListGetCount(WDFCMRESLIST list) {
  return list ? static_cast<ULONG>(list->descriptors.size()) : 0;
}

PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST list, ULONG index) {
  if (!list || index >= list->descriptors.size()) return nullptr;
  return &list->descriptors[index];
}
