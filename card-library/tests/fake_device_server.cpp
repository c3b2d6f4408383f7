/*
 * Implements the scriptable card device: it publishes one device through platform::DeviceServer
 * and serves that server's open, request and close callbacks. Each request is first checked
 * against its control code's minimum buffer sizes. It is then answered from the per-code
 * expectation queue, else from the standing answer, else refused and recorded as a problem. One
 * mutex guards all scripted and recorded state. The condition variable is signalled on each open,
 * close and request so the waiting queries wake, and handlers run outside the lock.
 */
#include "card-library/tests/fake_device_server.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/tests/support/driver_host_process.h"
#include "tq500_ioctl.h"

namespace tq500test {

platform::Guid CardGuid() { return testsupport::cardInterfaceGuid(); }

// Only kind, switchNo and portCount vary; the other identifiers are fixed values.
BoardInfoReply MakeBoardInfo(uint16_t kind, uint8_t switchNo, uint8_t portCount) {
  BoardInfoReply info{};
  info.portCount = portCount;
  info.deviceId = 0x9050;
  info.vendorId = 0x10B5;
  info.subDeviceId = kind;
  info.subVendorId = 0x1A2B;
  info.subAuxId = 0;
  info.irqNo = 11;
  info.switchNo = switchNo;
  return info;
}

// Copies the struct's raw memory, padding included, so the reply has exactly its in-memory layout.
std::vector<uint8_t> ToBytes(const BoardInfoReply& info) {
  std::vector<uint8_t> bytes(sizeof info);
  std::memcpy(bytes.data(), &info, sizeof info);
  return bytes;
}

std::string CodeName(uint32_t code) {
  if (const tq500::ControlCodeInfo* info = tq500::findControlCode(code)) return std::string(info->name);
  char text[16];
  // 16 bytes fit "0x", eight hex digits and the terminator.
  std::snprintf(text, sizeof text, "0x%X", code);
  return text;
}

// For {0x01, 0xAB} this gives "[01 AB]"; the last separator is dropped, and an empty vector gives
// "[]".
std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  char part[4];
  for (uint8_t b : bytes) {
    std::snprintf(part, sizeof part, "%02X ", b);
    text += part;
  }
  if (!text.empty()) text.pop_back();
  return "[" + text + "]";
}

FakeDeviceServer::FakeDeviceServer(unsigned instance, const BoardInfoReply& info,
                                   const platform::Guid& setupClass) {
  // Scripted before the server exists, so a board-info request can't arrive before its answer.
  answer(tq500::IOCTL_TQ500_GET_BOARD_INFO, Bytes(ToBytes(info)));
  platform::DeviceServerCallbacks callbacks;
  callbacks.onOpen = [this](platform::FileHandleId file) { return onOpen(file); };
  callbacks.onRequest = [this](std::unique_ptr<platform::PendingRequest> r) { onRequest(std::move(r)); };
  callbacks.onClose = [this](platform::FileHandleId file) { onClose(file); };
  server_ = std::make_unique<platform::DeviceServer>(CardGuid(), setupClass, instance, std::move(callbacks));
}

// Stops the server first, so no callback runs against members being destroyed.
FakeDeviceServer::~FakeDeviceServer() { server_.reset(); }

void FakeDeviceServer::answer(uint32_t code, FakeReply reply) {
  answer(code, [reply](const ReceivedRequest&) { return reply; });
}

void FakeDeviceServer::answer(uint32_t code, Handler handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Replaces any earlier answer for the same code.
  answers_[code] = std::move(handler);
}

void FakeDeviceServer::expect(uint32_t code, std::vector<uint8_t> input, FakeReply reply) {
  std::lock_guard<std::mutex> hold(mutex_);
  expectations_[code].push_back(Expectation{std::move(input), std::move(reply)});
}

void FakeDeviceServer::refuseOpens(NTSTATUS status) {
  std::lock_guard<std::mutex> hold(mutex_);
  openStatus_ = status;
}

NTSTATUS FakeDeviceServer::onOpen(platform::FileHandleId) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Only accepted opens are counted; the status is returned either way.
  if (NT_SUCCESS(openStatus_)) {
    openHandles_++;
    totalOpens_++;
  }
  changed_.notify_all();
  return openStatus_;
}

void FakeDeviceServer::onClose(platform::FileHandleId) {
  std::lock_guard<std::mutex> hold(mutex_);
  openHandles_--;
  changed_.notify_all();
}

// Called with mutex_ held. Gives the reply, or the handler to ask (outside the lock).
FakeReply FakeDeviceServer::replyFor(const ReceivedRequest& request, Handler* handler) {
  const std::string name = CodeName(request.code);
  const tq500::ControlCodeInfo* contract = tq500::findControlCode(request.code);
  // Checked before the queues so an undersized request consumes no expectation; an output capacity
  // of 0 is refused even where the contract allows it, and codes with no contract skip the check.
  if (contract && (request.outputCapacity < 1 || request.outputCapacity < contract->minOutput ||
                   request.input.size() < contract->minInput)) {
    problems_.push_back(name + ": buffers below the minimum (input " + std::to_string(request.input.size()) +
                        ", output " + std::to_string(request.outputCapacity) + ")");
    return Refused(STATUS_BUFFER_TOO_SMALL);
  }

  auto queued = expectations_.find(request.code);
  if (queued != expectations_.end() && !queued->second.empty()) {
    Expectation next = std::move(queued->second.front());
    queued->second.pop_front();
    // A mismatched input is recorded but still gets the scripted reply.
    if (next.input != request.input)
      problems_.push_back(name + ": input " + HexBytes(request.input) + ", expected " + HexBytes(next.input));
    return next.reply;
  }
  auto answer = answers_.find(request.code);
  if (answer != answers_.end()) {
    *handler = answer->second;
    return {};
  }
  problems_.push_back(name + ": no answer scripted");
  return Refused(STATUS_INVALID_DEVICE_REQUEST);
}

void FakeDeviceServer::onRequest(std::unique_ptr<platform::PendingRequest> request) {
  ReceivedRequest seen;
  seen.file = request->file();
  seen.code = request->code();
  seen.input.assign(request->input().begin(), request->input().end());
  seen.outputCapacity = request->outputCapacity();

  Handler handler;
  FakeReply reply;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    reply = replyFor(seen, &handler);
  }
  // Run without the lock, so a handler can call the server's own methods without deadlocking.
  if (handler) reply = handler(seen);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (reply.bytes.size() > seen.outputCapacity) {
      problems_.push_back(CodeName(seen.code) + ": reply of " + std::to_string(reply.bytes.size()) +
                          " bytes for an output of " + std::to_string(seen.outputCapacity));
      // An oversized reply is recorded and cut to the caller's capacity.
      reply.bytes.resize(seen.outputCapacity);
    }
    // Logged only after the reply is chosen, so a handler reading received() does not see its own
    // request.
    received_.push_back(seen);
  }
  // Waiters wake before the request is completed, so waitForCount may return while the caller
  // still waits for this reply.
  changed_.notify_all();
  request->complete(reply.status, reply.bytes);
}

std::vector<ReceivedRequest> FakeDeviceServer::received() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return received_;
}

std::vector<ReceivedRequest> FakeDeviceServer::received(uint32_t code) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<ReceivedRequest> matching;
  for (const ReceivedRequest& r : received_)
    if (r.code == code) matching.push_back(r);
  return matching;
}

size_t FakeDeviceServer::count(uint32_t code) const { return received(code).size(); }

void FakeDeviceServer::clearReceived() {
  std::lock_guard<std::mutex> hold(mutex_);
  received_.clear();
}

std::vector<std::string> FakeDeviceServer::problems() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return problems_;
}

size_t FakeDeviceServer::unusedExpectations() const {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t n = 0;
  for (const auto& [code, queue] : expectations_) n += queue.size();
  return n;
}

int FakeDeviceServer::openHandles() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return openHandles_;
}

int FakeDeviceServer::totalOpens() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return totalOpens_;
}

bool FakeDeviceServer::waitForCount(uint32_t code, size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate rescans the log on each wake; on timeout wait_for returns its last result.
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
    size_t seen = 0;
    for (const ReceivedRequest& r : received_) seen += r.code == code;
    return seen >= n;
  });
}

bool FakeDeviceServer::waitForNoHandles(int timeoutMs) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return openHandles_ == 0; });
}

}  // namespace tq500test
