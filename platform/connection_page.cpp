/*
 * Server makes a sealed memfd of kConnectionPageBytes, builds ConnectionHints at its start and the
 * channel control at kConnectionChannelOffset, and hands back the descriptor; the client maps it
 * only after checking its size and shrink seal.
 */
#include "platform/connection_page.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <new>

namespace platform {

namespace {
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
}  // namespace

SharedMapping createConnectionPage(UniqueFd* fd) {
  UniqueFd page(::memfd_create("tq500-connection", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!page || ::ftruncate(page.get(), kConnectionPageBytes) != 0 ||
      ::fcntl(page.get(), F_ADD_SEALS, kSeals) != 0)
    return {};
  SharedMapping m = SharedMapping::map(page.get(), kConnectionPageBytes);
  if (!m) return m;
  ConnectionHints* hints = new (m.get()) ConnectionHints{};
  // -1 means no processor is known yet; a client compares it only when its own CPU is >= 0, so it
  // never matches.
  hints->clientCpu.store(-1);
  hints->serverCpu.store(-1);
  new (channelOf(m)) ChannelControl{};
  ServerChannel(channelOf(m)).sleeping();  // not watched yet: a request comes with a kick
  *fd = std::move(page);
  return m;
}

int currentCpu() { return ::sched_getcpu(); }

SharedMapping mapConnectionPage(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_size != off_t(kConnectionPageBytes)) return {};
  const int seals = ::fcntl(fd, F_GET_SEALS);
  // Without the shrink seal, the size checked above could drop after mapping.
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return {};
  return SharedMapping::map(fd, kConnectionPageBytes);
}

}  // namespace platform
