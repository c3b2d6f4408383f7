/*
 * Serves the card's control socket on its own thread. The constructor claims the socket path and
 * starts serve, which polls a stop pipe, the listener and every client, splits each client's bytes
 * into lines and answers each line with execute. execute parses a verb and up to two arguments and
 * calls the matching Firmware knob. The destructor writes to the stop pipe, joins the thread and
 * removes the socket file, and the pipe is what wakes a poll that waits without a timeout.
 */
#include "simulation/card/control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/unix_socket.h"
#include "simulation/card/card_core.h"
#include "simulation/card/control_protocol.h"
#include "simulation/card/firmware.h"

namespace sim::card {

using platform::UniqueFd;

namespace {

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// A successful connect means a live card already serves this path, while a failed one marks any
// file there as stale.
bool someoneListens(const sockaddr_un& addr) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
}

void sendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace

ControlServer::ControlServer(std::filesystem::path socketPath, Firmware& firmware)
    : path_(std::move(socketPath)), firmware_(firmware) {
  const sockaddr_un addr = addressOf(path_);
  if (someoneListens(addr)) throw std::runtime_error("card state in use by another card: " + path_.string());
  ::unlink(path_.c_str());  // left by a card that died
  listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // The listener is non-blocking, so an accept that finds no pending connection fails instead of
  // stalling the loop.
  if (!listener_ || ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listener_.get(), 8) != 0) {
    throw std::runtime_error("cannot listen on " + path_.string() + ": " + std::strerror(errno));
  }
  ::chmod(path_.c_str(), 0600);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  stopRead_ = UniqueFd(pipeFds[0]);
  stopWrite_ = UniqueFd(pipeFds[1]);
  // The thread starts last, once the listener and the stop pipe exist, because serve polls both.
  thread_ = std::thread([this] { serve(); });
}

ControlServer::~ControlServer() {
  // One byte on the pipe makes fds[0] readable, so serve returns after its next poll and join can
  // finish.
  const char c = 0;
  (void)!::write(stopWrite_.get(), &c, 1);
  thread_.join();
  ::unlink(path_.c_str());
}

void ControlServer::serve() {
  nameCardThread("card control");
  std::map<int, std::pair<UniqueFd, std::string>> clients;  // fd -> connection, partial line
  for (;;) {
    // The poll set is rebuilt on every pass because clients come and go: slot 0 is the stop pipe,
    // slot 1 the listener, then the clients in fd order.
    std::vector<pollfd> fds{{stopRead_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    for (auto& [fd, c] : clients) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stopping wins over pending requests, and open connections close with the map when serve
    // returns.
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // As at the device endpoints: another user's process is closed at once.
      if (fd && platform::peerIsSameUser(fd.get())) {
        const int key = fd.get();
        clients.emplace(key, std::make_pair(std::move(fd), std::string()));
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto it = clients.find(fds[i].fd);
      char buf[4096];
      const ssize_t n = ::recv(it->first, buf, sizeof(buf), 0);
      // Zero means the client closed, and any error other than EINTR also drops it, closing its
      // fd.
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        clients.erase(it);
        continue;
      }
      std::string& pending = it->second.second;
      pending.append(buf, size_t(n));
      size_t eol;
      while ((eol = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        // A trailing carriage return is dropped so that clients ending lines with CRLF are
        // understood.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        sendAll(it->first, execute(line) + "\n");
      }
      // A client whose unfinished line grows past kControlLineMax is cut off rather than buffered
      // without end.
      if (pending.size() > kControlLineMax) clients.erase(it);
    }
  }
}

std::string ControlServer::execute(const std::string& line) {
  std::istringstream in(line);
  std::string verb, a, b;
  in >> verb >> a >> b;
  const auto na = parseNumber(a), nb = parseNumber(b);
  // Byte knobs take 0 to 255, so "answer 300" falls through to the bad-request error.
  auto byteArg = [](const std::optional<uint32_t>& n) { return n && *n <= 0xFF; };

  if (verb == "ping") return "ok";
  // Each branch calls its knob and then, through the comma operator, answers "ok".
  if (verb == "silent" && na) return firmware_.silentFor(*na), "ok";
  if (verb == "answer" && byteArg(na)) return firmware_.answerWith(uint8_t(*na)), "ok";
  if (verb == "follow" && byteArg(na)) return firmware_.followAnswerWith(uint8_t(*na)), "ok";
  if (verb == "late" && na) return firmware_.lateBy(*na), "ok";
  if (verb == "records" && byteArg(na)) return firmware_.reportRecords(uint8_t(*na)), "ok";
  if (verb == "status" && a == "off") return firmware_.setStatusPair(std::nullopt), "ok";
  if (verb == "status" && byteArg(na) && byteArg(nb)) {
    firmware_.setStatusPair(std::make_pair(uint8_t(*na), uint8_t(*nb)));
    return "ok";
  }
  if (verb == "text") {
    if (auto text = fromHex(a)) return firmware_.emitDebugText(*text), "ok";
    return "error text needs hex bytes";
  }
  // The length word is the first argument, up to 0xFFFF, and it need not match the number of hex
  // bytes.
  if (verb == "reply" && na && *na <= 0xFFFF) {
    if (auto bytes = fromHex(b)) return firmware_.emitReply(*bytes, uint16_t(*na)), "ok";
    return "error reply needs hex bytes";
  }
  if (verb == "emit" && byteArg(na)) return firmware_.emitAnswer(uint8_t(*na)), "ok";
  if (verb == "txtimeout" && byteArg(na)) return firmware_.setTxTimeoutFlag(uint8_t(*na)), "ok";
  if (verb == "restart" && na) return firmware_.setRestartTime(*na), "ok";
  if (verb == "lose" && na) return firmware_.loseCommandWrites(*na), "ok";
  if (verb == "clear") return firmware_.clearKnobs(), "ok";
  if (verb == "log") {
    const auto log = firmware_.commandLog();
    std::string out = "ok";
    // Each logged byte goes out as a space and two hex digits, the form CardControl::commandLog
    // reads back.
    for (uint8_t c : log) out += " " + toHex(std::string(1, char(c)));
    return out;
  }
  if (verb == "mode") return "ok " + firmware_.modeName();
  // An unknown verb or bad arguments echo at most 80 characters of the line.
  return "error bad request: " + line.substr(0, 80);
}

}  // namespace sim::card
