/*
 * Holds /dev/null open as a reserve descriptor; shedOne() frees it for one accept, closes what
 * came, and reopens it.
 */
#include "platform/spare_descriptor.h"

#include <fcntl.h>
#include <sys/socket.h>

namespace platform {
namespace {

UniqueFd openReserve() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

}  // namespace

SpareDescriptor::SpareDescriptor() : reserve_(openReserve()) {}

void SpareDescriptor::refill() {
  if (!reserve_) reserve_ = openReserve();
}

bool SpareDescriptor::shedOne(int listenFd) {
  refill();
  if (!reserve_) return false;
  // Freed just before accept4, so that call has a slot to use.
  reserve_.reset();
  UniqueFd excess(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
  const bool taken = static_cast<bool>(excess);
  excess.reset();
  reserve_ = openReserve();
  return taken;
}

}  // namespace platform
