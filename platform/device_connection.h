// One client connection of a device server and its wire: what the I/O thread reads of it, the
// request in flight, and the reply, which goes back the way the request came (the socket, or the
// rings of the page the two share), whichever thread completes it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/connection_page.h"
#include "platform/device_interface.h"
#include "platform/device_wire.h"
#include "platform/request_channel.h"
#include "platform/unique_fd.h"

namespace platform::serving {

// Bytes read ahead of the parsing: a request header with a small input arrives in one receive.
constexpr size_t kReadAhead = 512;
// The most of a reply one write puts into the socket. A client that drains the socket while a
// single write goes on could take a whole large reply that began before its next request came;
// between parts the writer looks whether it did (a request too early), before the reply is out.
constexpr size_t kReplyPart = 64 * 1024;

struct Connection;

// What completing threads share with the I/O thread; outlives the server while requests are held.
struct WorkQueue {
  WorkQueue();

  std::mutex mutex;
  std::vector<std::shared_ptr<Connection>> posted;
  UniqueFd wake;  // an eventfd the I/O thread watches
  bool stopped = false;
  // Input bytes of requests in the making (I/O thread) and in flight (released by any thread).
  std::atomic<size_t> heldInput{0};

  void post(std::shared_ptr<Connection> c);
  void ring();
};

enum class Phase { Hello, Header, Input };

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(FileHandleId id, UniqueFd f, std::shared_ptr<WorkQueue> q)
      : id(id), fd(std::move(f)), queue(std::move(q)) {}

  const FileHandleId id;

  // Guarded by mutex (inFlight is also looked at without it). Only the I/O thread (or the
  // server's destructor) closes fd.
  std::mutex mutex;
  UniqueFd fd;
  std::atomic<bool> inFlight{false};
  bool ringRequest = false;  // the request in flight came through the ring, and so goes its reply
  bool dropped = false;      // being disconnected; closes once no request is in flight
  bool closed = false;
  std::vector<uint8_t> outPending;
  size_t outOffset = 0;
  SharedMapping page;                    // set at the hello; empty when none could be made
  std::optional<ServerChannel> channel;  // in the page

  // I/O thread only.
  Phase phase = Phase::Hello;
  uint8_t rx[kReadAhead]{};  // read, not yet parsed: rx[rxStart, rxEnd)
  size_t rxStart = 0, rxEnd = 0;
  wire::RequestHeader request{};
  std::vector<uint8_t> input;  // what has come of the request's input, counted in heldInput
  bool opened = false;
  bool kicked = false;      // the client said its ring holds a request
  bool unfinished = false;  // in the middle of its hello or a request, since its entry in `unfinished`
  uint32_t unfinishedSerial = 0;  // tells that entry from earlier ones

  std::shared_ptr<WorkQueue> queue;

  ConnectionHints* hints() const { return hintsOf(page); }
  bool readAhead() const { return rxStart < rxEnd; }
  // A request waits in the ring while none is in flight: a look without the mutex.
  bool ringReady() const { return channel && !inFlight.load(std::memory_order_acquire) && channel->pending(); }
  // The reply to the request in flight, from any thread.
  void finish(NTSTATUS status, std::span<const uint8_t> output);

 private:
  // With the mutex held.
  void replyThroughRing(NTSTATUS status, std::span<const uint8_t> output);
  void replyThroughSocket(NTSTATUS status, std::span<const uint8_t> output);
  void kickClient();
  void fail();  // the client cannot be answered: dropped by the I/O thread
};

// A control request in flight, as the driver sees it; completed once, or cancelled when dropped.
class Request final : public PendingRequest {
 public:
  // Takes over the input and its count in the connection's heldInput.
  Request(std::shared_ptr<Connection> c, uint32_t code, uint32_t capacity, std::vector<uint8_t> in)
      : conn_(std::move(c)), code_(code), capacity_(capacity), input_(std::move(in)) {}
  ~Request() override;

  FileHandleId file() const override { return conn_->id; }
  uint32_t code() const override { return code_; }
  std::span<const uint8_t> input() const override { return input_; }
  uint32_t outputCapacity() const override { return capacity_; }
  void complete(NTSTATUS status, std::span<const uint8_t> output) override;

 private:
  std::shared_ptr<Connection> conn_;
  uint32_t code_;
  uint32_t capacity_;
  std::vector<uint8_t> input_;
  std::atomic<bool> done_{false};
};

}  // namespace platform::serving
