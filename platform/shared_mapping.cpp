/*
 * Maps a file shared and read-write from offset 0, keeping address and size only on success;
 * reset() unmaps it and empties the object.
 */
#include "platform/shared_mapping.h"

#include <sys/mman.h>

namespace platform {

SharedMapping SharedMapping::map(int fd, std::size_t size) {
  SharedMapping m;
  void* addr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (addr == MAP_FAILED) return m;
  m.addr_ = addr;
  m.size_ = size;
  return m;
}

void SharedMapping::reset() {
  if (addr_) ::munmap(addr_, size_);
  addr_ = nullptr;
  size_ = 0;
}

}  // namespace platform
