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

  // Throws std::runtime_error when the endpoint cannot be made.
  WindowReceiver(const std::string& title, Handler handler);
  ~WindowReceiver();
  WindowReceiver(const WindowReceiver&) = delete;
  WindowReceiver& operator=(const WindowReceiver&) = delete;

  // Readable when messages are waiting; plug it into the event loop.
  int pollFd() const;
  // Serves every message that is waiting now, without blocking. Call it on the UI thread.
  void servePending();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The sending side, as FindWindow + SendMessage(WM_COPYDATA).
class WindowRef {
 public:
  // Empty when no window has exactly that title.
  static std::optional<WindowRef> find(const std::string& title);
  // Sends and waits for the handler's result. Empty when the receiver is gone or fails.
  std::optional<intptr_t> sendCopyData(uint32_t dataCode, const void* data, uint32_t length) const;

  const std::string& title() const { return title_; }

 private:
  explicit WindowRef(std::string title, std::string path)
      : title_(std::move(title)), path_(std::move(path)) {}
  std::string title_;
  std::string path_;
};

}  // namespace platform
