// Named events shared by processes.
//
// Each event is a one-page file in <runtime dir>/events/, mapped by every handle. Its state word is
// the futex that single waiters sleep on. Waiting on several events sleeps on one "generation" word
// of the runtime directory that every set bumps, so a set on any of them wakes the sleeper.
//
// Lifetime follows the kernel's: every handle holds a shared flock on the event file, and the
// handle that finds no other holder when it closes (an exclusive lock succeeds) removes the name,
// so the next create starts afresh. A process that dies drops its locks with its descriptors, and a
// name is never removed while another handle holds it.
//
// An unnamed event keeps its words in the process's own memory, so no other process can set or
// take it; it shares the generation word, so a wait on several events also wakes for it.
#include "platform/named_event.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/futex.h"
#include "platform/runtime_dir.h"
#include "platform/shared_mapping.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using platform::FutexResult;

constexpr uint32_t kEventMagic = 0x45355154;  // "TQ5E"
constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kMaxNameLength = 200;
constexpr int kOpenAttempts = 100;
constexpr const char* kEventsDir = "events";
constexpr const char* kGenerationFile = ".generation";

struct EventWords {
  uint32_t magic;
  uint32_t kind;
  uint32_t state;    // 1 signalled, 0 not; the futex of single waiters
  uint32_t waiters;  // sleepers on `state`, so a set without sleepers skips the wake call
};

struct GenerationWords {
  uint32_t generation;  // bumped by every set that signals; the futex of multi-event waiters
  uint32_t waiters;
};

std::atomic_ref<uint32_t> atomic(uint32_t& word) { return std::atomic_ref<uint32_t>(word); }

// The name must stay one plain file name in the events folder whoever supplies it. Names starting
// with a dot are kept for the folder's own files.
bool validObjectName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || name.front() == '.') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the name when the file under it is the one we hold.
void unlinkIfSame(const fs::path& path, const struct stat& identity) {
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && sameFile(named, identity)) ::unlink(path.c_str());
}

int flockRetry(int fd, int op) {
  int rc;
  do rc = ::flock(fd, op);
  while (rc != 0 && errno == EINTR);
  return rc;
}

bool tryConsume(EventWords& w) {
  if (w.kind == static_cast<uint32_t>(EventKind::Notification))
    return atomic(w.state).load() == 1;
  uint32_t expected = 1;
  return atomic(w.state).compare_exchange_strong(expected, 0);
}

// Maps the generation word of the events folder, creating it on first use. It is never removed:
// it carries no state that outlives the events.
bool mapGeneration(const fs::path& dir, SharedMapping& mapping, struct stat& identity) {
  UniqueFd fd(::open((dir / kGenerationFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     0600));
  if (!fd || ::fstat(fd.get(), &identity) != 0 || !S_ISREG(identity.st_mode)) return false;
  // Growing only, so racing creators agree and nobody maps past the end.
  if (identity.st_size < static_cast<off_t>(kPageSize) && ::ftruncate(fd.get(), kPageSize) != 0)
    return false;
  mapping = SharedMapping::map(fd.get(), kPageSize);
  return static_cast<bool>(mapping);
}

enum class Attach { Ok, Retry, Orphan, Fail };

}  // namespace

struct NamedEvent::Impl {
  std::string name;
  fs::path path;
  UniqueFd fd;  // holds the shared lock that keeps the name alive
  struct stat identity {};
  SharedMapping event;
  std::unique_ptr<EventWords> unnamed;  // in place of `event` for an event without a name
  SharedMapping generation;
  struct stat generationIdentity {};

  EventWords& words() const {
    return unnamed ? *unnamed : *static_cast<EventWords*>(event.get());
  }
  GenerationWords& gen() const { return *static_cast<GenerationWords*>(generation.get()); }

  ~Impl() {
    event.reset();
    generation.reset();
    if (path.empty()) return;
    // A fresh descriptor probes for other holders; our own lock goes with `fd`, unless a forked
    // child still shares that descriptor, in which case the probe fails as it should.
    UniqueFd probe(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    fd.reset();
    struct stat st {};
    if (!probe || ::fstat(probe.get(), &st) != 0 || !sameFile(st, identity)) return;
    if (::flock(probe.get(), LOCK_EX | LOCK_NB) != 0) return;
    // Under the exclusive lock nobody else can remove the name, so the check stays true.
    unlinkIfSame(path, identity);
  }
};

namespace {

// Takes a shared lock on an opened event file and checks that the name still leads to it (a last
// close may have removed it between our open and our lock). A file that nobody holds was left by
// processes that died holding the last handles; it no longer exists as an object, so its name is
// removed and the caller starts over.
Attach attach(NamedEvent::Impl& impl) {
  const int fd = impl.fd.get();
  if (::fstat(fd, &impl.identity) != 0) return Attach::Fail;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    unlinkIfSame(impl.path, impl.identity);
    return Attach::Orphan;
  }
  if (flockRetry(fd, LOCK_SH) != 0 || ::fstat(fd, &impl.identity) != 0) return Attach::Fail;
  if (impl.identity.st_nlink == 0) return Attach::Retry;
  struct stat named {};
  if (::stat(impl.path.c_str(), &named) != 0 || !sameFile(named, impl.identity))
    return Attach::Retry;
  if (!S_ISREG(impl.identity.st_mode) || impl.identity.st_size < static_cast<off_t>(kPageSize))
    return Attach::Fail;
  impl.event = SharedMapping::map(impl.fd.get(), kPageSize);
  if (!impl.event) return Attach::Fail;
  EventWords& w = impl.words();
  if (atomic(w.magic).load(std::memory_order_acquire) != kEventMagic) return Attach::Fail;
  if (w.kind != static_cast<uint32_t>(EventKind::AutoReset) &&
      w.kind != static_cast<uint32_t>(EventKind::Notification))
    return Attach::Fail;
  return Attach::Ok;
}

// Builds a complete event under a temporary name and links it into place, so nobody ever sees a
// half-made one. EEXIST: somebody else's creation won the race.
Attach createNew(NamedEvent::Impl& impl, const fs::path& dir, EventKind kind, bool initiallySet) {
  std::string tmpl = (dir / ".new-XXXXXX").string();
  impl.fd = UniqueFd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!impl.fd) return Attach::Fail;
  struct Unlinker {
    const std::string& path;
    ~Unlinker() { ::unlink(path.c_str()); }
  } dropTemporary{tmpl};
  if (flockRetry(impl.fd.get(), LOCK_SH) != 0 || ::ftruncate(impl.fd.get(), kPageSize) != 0)
    return Attach::Fail;
  impl.event = SharedMapping::map(impl.fd.get(), kPageSize);
  if (!impl.event) return Attach::Fail;
  EventWords& w = impl.words();
  w.kind = static_cast<uint32_t>(kind);
  atomic(w.state).store(initiallySet ? 1 : 0);
  atomic(w.magic).store(kEventMagic, std::memory_order_release);
  if (::link(tmpl.c_str(), impl.path.c_str()) != 0)
    return errno == EEXIST ? Attach::Retry : Attach::Fail;
  if (::fstat(impl.fd.get(), &impl.identity) != 0) return Attach::Fail;
  return Attach::Ok;
}

std::unique_ptr<NamedEvent::Impl> openImpl(std::string_view name, bool create, EventKind kind,
                                           bool initiallySet) {
  std::string object = canonicalEventName(name);
  if (!validObjectName(object)) return nullptr;
  try {
    fs::path dir = runtimePath(kEventsDir, "");
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
      auto impl = std::make_unique<NamedEvent::Impl>();
      impl->name = object;
      impl->path = dir / object;
      impl->fd = UniqueFd(::open(impl->path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
      Attach result;
      if (impl->fd) {
        result = attach(*impl);
      } else if (errno != ENOENT) {
        return nullptr;
      } else if (!create) {
        return nullptr;
      } else {
        result = createNew(*impl, dir, kind, initiallySet);
      }
      if (result != Attach::Ok) {
        impl->path.clear();  // never probe a name we did not get hold of
        if (result == Attach::Fail || (result == Attach::Orphan && !create)) return nullptr;
        continue;
      }
      if (!mapGeneration(dir, impl->generation, impl->generationIdentity)) return nullptr;
      return impl;
    }
  } catch (const std::exception&) {
    // An unusable runtime directory: no event.
  }
  return nullptr;
}

}  // namespace

std::string canonicalEventName(std::string_view name) {
  for (std::string_view prefix : {std::string_view("Global\\"),
                                  std::string_view("\\BaseNamedObjects\\")}) {
    if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
  }
  return std::string(name);
}

NamedEvent::NamedEvent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedEvent::~NamedEvent() = default;

std::unique_ptr<NamedEvent> NamedEvent::createOrOpen(std::string_view name, EventKind kind,
                                                     bool initiallySet) {
  auto impl = openImpl(name, true, kind, initiallySet);
  if (!impl) return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
}

std::unique_ptr<NamedEvent> NamedEvent::openExisting(std::string_view name) {
  auto impl = openImpl(name, false, EventKind::AutoReset, false);
  if (!impl) return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
}

std::unique_ptr<NamedEvent> NamedEvent::createUnnamed(EventKind kind, bool initiallySet) {
  auto impl = std::make_unique<Impl>();
  impl->unnamed = std::make_unique<EventWords>();
  EventWords& w = *impl->unnamed;
  w.magic = kEventMagic;
  w.kind = static_cast<uint32_t>(kind);
  w.state = initiallySet ? 1 : 0;
  try {
    if (!mapGeneration(runtimePath(kEventsDir, ""), impl->generation, impl->generationIdentity))
      return nullptr;
  } catch (const std::exception&) {
    return nullptr;  // an unusable runtime directory
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
}

bool NamedEvent::set() {
  EventWords& w = impl_->words();
  // Setting a signalled event changes nothing; whoever signalled it already woke the sleepers.
  if (atomic(w.state).exchange(1) == 1) return true;
  GenerationWords& g = impl_->gen();
  atomic(g.generation).fetch_add(1);
  // A sleeper counts itself before its last check, so a zero count read here (after the state
  // changed) means any later sleeper will see the new state or the new generation.
  if (atomic(w.waiters).load() != 0) futexWakeAll(&w.state);
  if (atomic(g.waiters).load() != 0) futexWakeAll(&g.generation);
  return true;
}

bool NamedEvent::reset() {
  atomic(impl_->words().state).store(0);
  return true;
}

bool NamedEvent::wait(int timeoutMs) {
  EventWords& w = impl_->words();
  if (tryConsume(w)) return true;
  const int64_t deadline = deadlineAfterMs(timeoutMs);
  for (;;) {
    atomic(w.waiters).fetch_add(1);
    bool taken = tryConsume(w);
    // The kernel compares the word with 0 before sleeping, so a set after our check ends the sleep.
    FutexResult r = taken ? FutexResult::Woken : futexWait(&w.state, 0, deadline);
    atomic(w.waiters).fetch_sub(1);
    if (taken) return true;
    if (r == FutexResult::Timeout) return tryConsume(w);
    if (r == FutexResult::Failed) return false;
  }
}

EventKind NamedEvent::kind() const { return static_cast<EventKind>(impl_->words().kind); }

const std::string& NamedEvent::name() const { return impl_->name; }

int waitAny(std::span<NamedEvent* const> events, int timeoutMs) {
  if (events.empty()) return kWaitFailed;
  for (NamedEvent* e : events)
    if (!e || !sameFile(e->impl_->generationIdentity, events[0]->impl_->generationIdentity))
      return kWaitFailed;  // events of different runtime directories share no generation word

  auto takeLowest = [&]() -> int {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (tryConsume(events[i]->impl_->words())) return static_cast<int>(i);
    return -1;
  };
  if (int i = takeLowest(); i >= 0) return i;

  GenerationWords& g = events[0]->impl_->gen();
  const int64_t deadline = deadlineAfterMs(timeoutMs);
  for (;;) {
    atomic(g.waiters).fetch_add(1);
    const uint32_t seen = atomic(g.generation).load();
    int index = takeLowest();
    FutexResult r = index >= 0 ? FutexResult::Woken : futexWait(&g.generation, seen, deadline);
    atomic(g.waiters).fetch_sub(1);
    if (index >= 0) return index;
    if (r == FutexResult::Timeout) {
      index = takeLowest();
      return index >= 0 ? index : kWaitTimeout;
    }
    if (r == FutexResult::Failed) return kWaitFailed;
  }
}

}  // namespace platform
