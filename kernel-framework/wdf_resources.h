// The resource list of a started device: memory ranges, I/O port ranges and the interrupt.
#pragma once
#include <vector>

#include "kernel-framework/wdf_types.h"

enum CM_RESOURCE_TYPE : UCHAR {
  CmResourceTypeNull = 0,
  CmResourceTypePort = 1,
  CmResourceTypeInterrupt = 2,
  CmResourceTypeMemory = 3,
};

struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type = CmResourceTypeNull;
  struct {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length = 0;
    } Memory, Port;
    struct {
      ULONG Level = 0;
      ULONG Vector = 0;
    } Interrupt;
  } u;
};
using PCM_PARTIAL_RESOURCE_DESCRIPTOR = CM_PARTIAL_RESOURCE_DESCRIPTOR*;

namespace kmdf {
class ResourceList {
 public:
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> descriptors;
};
}  // namespace kmdf

ULONG WdfCmResourceListGetCount(WDFCMRESLIST list);
PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST list, ULONG index);
