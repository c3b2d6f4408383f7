// Basic kernel types with the names the driver code uses, and the framework object handles.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/guid.h"
#include "platform/ntstatus.h"

using UCHAR = uint8_t;
using USHORT = uint16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using ULONG64 = uint64_t;
using ULONGLONG = uint64_t;
using LONG64 = int64_t;
using ULONG_PTR = uintptr_t;
using SIZE_T = size_t;
using BOOLEAN = bool;
using PVOID = void*;
using KIRQL = uint8_t;
using GUID = platform::Guid;

// BOOLEAN is bool here, so TRUE and FALSE are plain true and false.
constexpr BOOLEAN TRUE = true;
constexpr BOOLEAN FALSE = false;

constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL DISPATCH_LEVEL = 2;

// PHYSICAL_ADDRESS shares this layout; only QuadPart is offered, zero by default.
struct LARGE_INTEGER {
  LONG64 QuadPart = 0;
};
using PHYSICAL_ADDRESS = LARGE_INTEGER;

namespace kmdf {
// Only declared here, so the handle aliases below are plain pointers to these framework classes
// and need none of their definitions.
class Object;
class Driver;
class Device;
class DeviceInit;
class Queue;
class Request;
class Interrupt;
class FileObject;
class ResourceList;
struct DriverObject;
}  // namespace kmdf

using WDFOBJECT = kmdf::Object*;
using WDFDRIVER = kmdf::Driver*;
using WDFDEVICE = kmdf::Device*;
using WDFQUEUE = kmdf::Queue*;
using WDFREQUEST = kmdf::Request*;
using WDFINTERRUPT = kmdf::Interrupt*;
using WDFFILEOBJECT = kmdf::FileObject*;
using WDFCMRESLIST = kmdf::ResourceList*;
using PWDFDEVICE_INIT = kmdf::DeviceInit*;
using PDRIVER_OBJECT = kmdf::DriverObject*;
