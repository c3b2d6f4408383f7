/*
 * Holds the state the fake board libraries share: one mutex guards the text log and, per (board,
 * port), a first-in first-out queue of received frames with the result code each should return.
 * Tests fill the queues through fake_push_frame, receive exports drain them with popFrame, and
 * fake_log_clear empties both log and queues. Export results are read from the environment at each
 * call, so a test can change them between calls.
 */
#include "fake_common.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace fake {

namespace {
std::mutex mutex;
std::string logText;
struct Waiting {
  CanPacket packet;
  uint16_t result;
};
std::map<std::pair<int, int>, std::deque<Waiting>> frames;
}  // namespace

void log(const std::string& line) {
  std::lock_guard lock(mutex);
  logText += line;
  logText += '\n';
}

// strtoul with base 0 accepts decimal, 0x-prefixed hex and leading-zero octal; the value is cut to
// 16 bits, so 65537 gives 1, and text with no digits gives 0.
uint16_t result(const char* name, uint16_t dflt) {
  std::string key = std::string("FAKE_RESULT_") + name;
  const char* v = std::getenv(key.c_str());
  return v ? static_cast<uint16_t>(std::strtoul(v, nullptr, 0)) : dflt;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool logPolls() { return std::getenv("FAKE_LOG_POLLS") != nullptr; }

// An empty list gives an empty string; negative values keep their minus sign.
std::string args(std::initializer_list<long long> values) {
  std::string text;
  for (long long v : values) {
    if (!text.empty()) text += ',';
    text += std::to_string(v);
  }
  return text;
}

uint16_t logged(const char* name, std::initializer_list<long long> values, uint16_t dflt) {
  log(std::string(name) + "(" + args(values) + ")");
  return result(name, dflt);
}

std::string packetText(const CanPacket* p) {
  if (!p) return "null";
  char text[128];
  std::snprintf(text, sizeof text, "{mode=%u,id=%X,rtr=%u,dlc=%u,data=%02X %02X %02X %02X %02X %02X %02X %02X}",
                p->mode, p->id, p->rtr, p->dlc, p->data[0], p->data[1], p->data[2], p->data[3],
                p->data[4], p->data[5], p->data[6], p->data[7]);
  return text;
}

std::string configText(const PortConfig* c) {
  if (!c) return "null";
  char text[96];
  std::snprintf(text, sizeof text, "{code=%08X,mask=%08X,baud=%u,bt0=%02X,bt1=%02X}", c->accCode,
                c->accMask, c->baudIndex, c->bt0, c->bt1);
  return text;
}

void pushFrame(uint8_t board, uint8_t port, const CanPacket& packet, uint16_t resultCode) {
  std::lock_guard lock(mutex);
  frames[{board, port}].push_back({packet, resultCode});
}

int framesWaiting(uint8_t board, uint8_t port) {
  std::lock_guard lock(mutex);
  auto it = frames.find({board, port});
  return it == frames.end() ? 0 : static_cast<int>(it->second.size());
}

// Hands out the oldest queued frame; on false both outputs are left untouched.
bool popFrame(uint8_t board, uint8_t port, CanPacket* packet, uint16_t* resultCode) {
  std::lock_guard lock(mutex);
  auto it = frames.find({board, port});
  if (it == frames.end() || it->second.empty()) return false;
  *packet = it->second.front().packet;
  *resultCode = it->second.front().result;
  it->second.pop_front();
  return true;
}

}  // namespace fake

extern "C" {
// Copies the log under the lock into a static string, so the returned pointer stays valid after
// the lock is released but is overwritten by the next call.
const char* fake_log_text() {
  static std::string copy;
  std::lock_guard lock(fake::mutex);
  copy = fake::logText;
  return copy.c_str();
}
void fake_log_clear() {
  std::lock_guard lock(fake::mutex);
  fake::logText.clear();
  fake::frames.clear();
}
void fake_push_frame(uint8_t board, uint8_t port, const CanPacket* packet, uint16_t resultCode) {
  fake::pushFrame(board, port, *packet, resultCode);
}
}
