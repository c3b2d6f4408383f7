/*
 * Client of a card's control socket. The constructor connects to the Unix socket named after the
 * card state. Every knob method turns its arguments into one text line and sends it through
 * request, which waits for the single answer line. An answer of "ok" or "ok <payload>" returns the
 * payload, and anything else is thrown as std::runtime_error, so each knob call either reaches the
 * card or raises.
 */
#include "simulation/card_control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/runtime_dir.h"
#include "simulation/card/control_protocol.h"

namespace sim {

CardControl::CardControl(const std::string& stateName) {
  const std::string path = (platform::runtimeDir() / "cards" / stateName / "control.sock").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit in sun_path together with its terminating zero, hence >= rather than >, and
  // the memcpy copies that zero too.
  if (path.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_ || ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int err = errno;
    throw std::runtime_error("no simulated card at " + path + ": " + std::strerror(err));
  }
  // Receives time out after 10 seconds, so a card that stops answering makes recv fail and request
  // throw instead of hanging.
  timeval limit{10, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

CardControl::~CardControl() = default;

std::string CardControl::request(const std::string& line) {
  const std::string out = line + "\n";
  size_t done = 0;
  while (done < out.size()) {
    // MSG_NOSIGNAL makes a closed peer show up as an error here rather than as a SIGPIPE.
    const ssize_t n = ::send(fd_.get(), out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("card control: send failed");
    done += size_t(n);
  }
  size_t eol;
  // Bytes past the first newline stay in pending_ for the next request, and a timeout or a closed
  // socket ends the wait with an exception.
  while ((eol = pending_.find('\n')) == std::string::npos) {
    char buf[4096];
    const ssize_t n = ::recv(fd_.get(), buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("card control: no answer");
    pending_.append(buf, size_t(n));
  }
  std::string answer = pending_.substr(0, eol);
  pending_.erase(0, eol + 1);
  if (answer == "ok") return {};
  if (answer.rfind("ok ", 0) == 0) return answer.substr(3);
  throw std::runtime_error("card control: " + answer);
}

void CardControl::silentFor(unsigned n) { request("silent " + std::to_string(n)); }
void CardControl::answerWith(uint8_t code) { request("answer " + std::to_string(code)); }
void CardControl::followAnswerWith(uint8_t code) { request("follow " + std::to_string(code)); }
void CardControl::lateBy(unsigned ms) { request("late " + std::to_string(ms)); }
void CardControl::reportRecords(uint8_t count) { request("records " + std::to_string(count)); }
void CardControl::setStatusPair(uint8_t status, uint8_t check) {
  request("status " + std::to_string(status) + " " + std::to_string(check));
}
void CardControl::clearStatusPair() { request("status off"); }
void CardControl::emitDebugText(const std::string& bytes) { request("text " + card::toHex(bytes)); }
void CardControl::emitAnswer(uint8_t code) { request("emit " + std::to_string(code)); }
void CardControl::emitReply(const std::string& bytes) {
  // The length word is the byte count capped at 0xFFFF, while emitReplyWithLength lets a test send
  // a word that disagrees with the bytes.
  emitReplyWithLength(bytes, uint16_t(std::min<size_t>(bytes.size(), 0xFFFF)));
}
void CardControl::emitReplyWithLength(const std::string& bytes, uint16_t lengthWord) {
  request("reply " + std::to_string(lengthWord) + " " + card::toHex(bytes));
}
void CardControl::setTxTimeoutFlag(uint8_t value) { request("txtimeout " + std::to_string(value)); }
void CardControl::setRestartTime(unsigned ms) { request("restart " + std::to_string(ms)); }
void CardControl::loseCommandWrites(unsigned writes) { request("lose " + std::to_string(writes)); }
void CardControl::clear() { request("clear"); }
std::string CardControl::mode() { return request("mode"); }

std::vector<uint8_t> CardControl::commandLog() {
  std::vector<uint8_t> log;
  const std::string payload = request("log");
  // The payload holds two hex digits per byte separated by spaces, as in "0a 1b", so each byte
  // starts three characters on and a chunk that does not decode is skipped. A bare "ok" gives an
  // empty log.
  for (size_t i = 0; i + 1 < payload.size() + 1; i += 3) {
    if (auto v = card::fromHex(payload.substr(i, 2))) log.push_back(uint8_t((*v)[0]));
  }
  return log;
}

}  // namespace sim
