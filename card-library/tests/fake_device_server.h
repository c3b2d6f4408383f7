// A scriptable stand-in for one card device of the driver: tests say what each control request
// must carry and what it answers, and read back what arrived.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_interface.h"
#include "platform/guid.h"
#include "platform/ntstatus.h"
#include "tq500.h"

namespace tq500test {

struct FakeReply {
  NTSTATUS status = STATUS_SUCCESS;
  std::vector<uint8_t> bytes;
};

// A reply that succeeds with these bytes; Refused(status) fails at request level with no data.
inline FakeReply Bytes(std::vector<uint8_t> bytes) { return FakeReply{STATUS_SUCCESS, std::move(bytes)}; }
inline FakeReply Refused(NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST) { return FakeReply{status, {}}; }

struct ReceivedRequest {
  platform::FileHandleId file = 0;
  uint32_t code = 0;
  std::vector<uint8_t> input;
  uint32_t outputCapacity = 0;
};

// The interface (and setup class) GUID of the card devices.
platform::Guid CardGuid();

// A board description as the driver gives it; kind is e.g. TQ500_KIND_TQ500.
BoardInfoReply MakeBoardInfo(uint16_t kind, uint8_t switchNo, uint8_t portCount = 1);
std::vector<uint8_t> ToBytes(const BoardInfoReply& info);

class FakeDeviceServer {
 public:
  using Handler = std::function<FakeReply(const ReceivedRequest&)>;

  // Publishes one card device under `instance` (the enumeration order). It answers
  // IOCTL_TQ500_GET_BOARD_INFO with `info` until told otherwise.
  FakeDeviceServer(unsigned instance, const BoardInfoReply& info, const platform::Guid& setupClass = CardGuid());
  ~FakeDeviceServer();
  FakeDeviceServer(const FakeDeviceServer&) = delete;
  FakeDeviceServer& operator=(const FakeDeviceServer&) = delete;

  // The answer to every request of `code` that no expectation claims.
  void answer(uint32_t code, FakeReply reply);
  // A handler runs on the server's thread, without the server's lock; it may call the server.
  void answer(uint32_t code, Handler handler);
  // The next request of `code` must carry exactly `input`, and gets `reply`. Expectations of one
  // code are used in the order they were given.
  void expect(uint32_t code, std::vector<uint8_t> input, FakeReply reply);
  // Refuse every open with this status (STATUS_SUCCESS accepts again).
  void refuseOpens(NTSTATUS status);

  std::vector<ReceivedRequest> received() const;
  std::vector<ReceivedRequest> received(uint32_t code) const;
  size_t count(uint32_t code) const;
  void clearReceived();
  // Everything that broke the contract: unexpected input, a code without an answer, a buffer below
  // the driver's minimum, expectations left unused (see unusedExpectations).
  std::vector<std::string> problems() const;
  size_t unusedExpectations() const;

  int openHandles() const;  // handles open now
  int totalOpens() const;   // handles opened so far

  // Waits until `count(code)` reaches n (true) or the time runs out (false).
  bool waitForCount(uint32_t code, size_t n, int timeoutMs = 10000) const;
  // Waits until no handle is open.
  bool waitForNoHandles(int timeoutMs = 10000) const;

 private:
  struct Expectation {
    std::vector<uint8_t> input;
    FakeReply reply;
  };

  NTSTATUS onOpen(platform::FileHandleId file);
  void onRequest(std::unique_ptr<platform::PendingRequest> request);
  void onClose(platform::FileHandleId file);
  FakeReply replyFor(const ReceivedRequest& request, Handler* handler);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<uint32_t, Handler> answers_;
  std::map<uint32_t, std::deque<Expectation>> expectations_;
  std::vector<ReceivedRequest> received_;
  std::vector<std::string> problems_;
  NTSTATUS openStatus_ = STATUS_SUCCESS;
  int openHandles_ = 0;
  int totalOpens_ = 0;
  std::unique_ptr<platform::DeviceServer> server_;  // last: stops before the state above goes
};

// "IOCTL_TQ500_..." or the number in hexadecimal.
std::string CodeName(uint32_t code);
std::string HexBytes(const std::vector<uint8_t>& bytes);

}  // namespace tq500test
