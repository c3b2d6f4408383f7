// Top-level windows by exact title and synchronous copy-data messages between processes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform {

constexpr uint32_t kMaxCopyDataBytes = 64 * 1024;

// The receiving side: a program registers its window title and serves the messages on its
// user-interface thread.
class WindowReceiver {
 public:
  // Returns the handler's result to the sender.
  using Handler = std::function<intptr_t(uint32_t dataCode, std::span<const uint8_t> bytes)>;

  // Throws std::runtime_error when the endpoint cannot be made: a live receiver already holds the
  // title, or the title is longer than 120 bytes. Only processes of the same user may send.
  WindowReceiver(const std::string& title, Handler handler);
  ~WindowReceiver();  // not from inside the handler
  WindowReceiver(const WindowReceiver&) = delete;
  WindowReceiver& operator=(const WindowReceiver&) = delete;

  // Readable when messages are waiting; plug it into the event loop.
  int pollFd() const;
  // Serves every message that is waiting now, without blocking. Call it on the UI thread. The
  // handler may run a nested event loop that calls servePending() again (a modal dialog); a sender
  // whose message is being handled is not served again meanwhile. A sender that sends a short,
  // oversized or garbled message is disconnected, and so is one that leaves a message unfinished
  // for two seconds. A message is held as its bytes arrive, within 1 MiB for all senders; past it,
  // the sender whose message has been unfinished longest is disconnected first. Out of
  // descriptors, senders that cannot be taken are turned away.
  void servePending();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The sending side, as FindWindow + SendMessage(WM_COPYDATA). A reference stays bound to the
// receiver it found, as a window handle does: once that receiver is gone every send fails, even if
// another one takes the title. Copies share the connection; sends through it are serialised.
class WindowRef {
 public:
  // Empty when no live window of the same user has exactly that title.
  static std::optional<WindowRef> find(const std::string& title);
  // Sends and waits for the handler's result. Empty at once when the receiver is gone or drops
  // the message; empty without sending when length exceeds kMaxCopyDataBytes or data is null with
  // a non-zero length. When cancelFd (e.g. an eventfd) is readable before or during the wait, the
  // call gives up and returns empty; the reference is then unbound, since the result may still
  // come. The receiver may still serve a message that was already sent.
  std::optional<intptr_t> sendCopyData(uint32_t dataCode, const void* data, uint32_t length,
                                       int cancelFd = -1) const;

  const std::string& title() const { return title_; }

  struct Link;

 private:
  WindowRef(std::string title, std::string path, std::shared_ptr<Link> link)
      : title_(std::move(title)), path_(std::move(path)), link_(std::move(link)) {}
  std::string title_;
  std::string path_;
  std::shared_ptr<Link> link_;
};

}  // namespace platform
