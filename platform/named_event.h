// Named events shared by processes, with the semantics of kernel events.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

enum class EventKind { AutoReset, Notification };

constexpr int kInfinite = -1;
constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;

class NamedEvent {
 public:
  // "Global\X", "\BaseNamedObjects\X" and "X" all name the same object. Null on failure.
  static std::unique_ptr<NamedEvent> createOrOpen(std::string_view name, EventKind kind,
                                                  bool initiallySet);
  // Null when no event of that name exists.
  static std::unique_ptr<NamedEvent> openExisting(std::string_view name);
  // An event without a name: only this process sees it and sets it, yet it can be waited on
  // together with the named events of the runtime directory. Null on failure.
  static std::unique_ptr<NamedEvent> createUnnamed(EventKind kind, bool initiallySet);

  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool set();
  bool reset();
  // true when signalled (an auto-reset event is consumed), false on time-out or failure.
  bool wait(int timeoutMs);
  EventKind kind() const;
  const std::string& name() const;  // the name without its prefix; empty for an unnamed event

  struct Impl;

 private:
  explicit NamedEvent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend int waitAny(std::span<NamedEvent* const>, int);
};

// Waits until one of the events is signalled: its index, kWaitTimeout or kWaitFailed.
// When several are signalled the lowest index wins, and only that one is consumed.
int waitAny(std::span<NamedEvent* const> events, int timeoutMs);

// The object name used for both prefixes ("Global\TQ500Event01" -> "TQ500Event01").
std::string canonicalEventName(std::string_view name);

}  // namespace platform
