// The inside of a device server, shared by the files that hold its parts: publication, the I/O
// loop, accepting and closing (device_server.cpp); what a client may hold (device_client_bounds.cpp);
// reading requests off the socket and the ring and handing them to the driver
// (device_request_reader.cpp); the connections (device_connection.h), the roles of the I/O threads
// (device_io_roles.h) and the watched rings (device_ring_path.h).
#pragma once
#include <sys/epoll.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/device_connection.h"
#include "platform/device_interface.h"
#include "platform/device_io_roles.h"
#include "platform/device_ring_path.h"
#include "platform/hand_off.h"
#include "platform/spare_descriptor.h"

namespace platform {

using serving::Connection;

struct DeviceServer::Impl {
  using Clock = std::chrono::steady_clock;

  DeviceServerCallbacks callbacks;
  std::string dir;
  std::string socketPath;
  std::string classPath;
  ino_t socketInode = 0;
  UniqueFd listenFd;
  UniqueFd epollFd;         // the leader's: every socket, level-triggered
  UniqueFd standbyEpollFd;  // the standby's: the listener, the posted work and closes, edge-triggered
  std::shared_ptr<serving::WorkQueue> queue = std::make_shared<serving::WorkQueue>();
  std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections;  // I/O thread
  serving::RingWatch rings;  // I/O thread
  FileHandleId nextId = 1;
  serving::IoRoles roles;
  std::thread threads[2];
  SpareDescriptor spare;
  Clock::time_point listenRestUntil{};  // set while the listener is not watched
  // Clients in the middle of their hello or a request, oldest first, with the time by which it
  // must be whole; an entry whose client has finished it since is stale. I/O thread.
  struct Unfinished {
    Clock::time_point due;
    FileHandleId id;
    uint32_t serial;
  };
  std::deque<Unfinished> unfinished;
  size_t unfinishedCount = 0;  // the entries that are not stale
  size_t maxUnfinished = 0;
  Clock::time_point lastPass{};  // I/O thread
  unsigned turns = 0;            // of the I/O loop; I/O thread
  SpinEstimate idleEstimate;  // whether clients' next requests follow within kIdleSpin

  // ---- the I/O threads (device_server.cpp) ----
  void threadMain(bool leading);
  bool waitToLead();  // false when the server stops
  bool run();         // serves the sockets; true when another thread took over, false at the end
  bool passDue();
  int waitForEvents(epoll_event* events, int max, bool atOnce);
  int waitLimitMs() const;
  bool acceptAll();  // false when a request held this thread so long that the other took over
  void watchListener(bool on);
  void drop(const std::shared_ptr<Connection>& c);
  void stopWatching(int fd);
  void finishClose(const std::shared_ptr<Connection>& c, std::unique_lock<std::mutex>& lock);
  void closeAllAtExit();

  // ---- what a client may hold (device_client_bounds.cpp) ----
  static size_t unfinishedBound();  // of the clients in the middle of a message
  void keepSpare();
  void beginUnfinished(const std::shared_ptr<Connection>& c);
  void endUnfinished(Connection& c);
  void settle(const std::shared_ptr<Connection>& c);
  std::shared_ptr<Connection> liveUnfinished(const Unfinished& entry) const;
  bool dropOldestUnfinished(const Connection* keep);
  void dropLateClients();
  bool holdInput(const std::shared_ptr<Connection>& c, size_t bytes);
  void releaseInput(Connection& c);

  // ---- requests off the socket and the ring (device_request_reader.cpp) ----
  enum class Parsed { More, Dropped, HandedOver };
  bool serveReadable(const std::shared_ptr<Connection>& c);
  Parsed parse(const std::shared_ptr<Connection>& c);
  Parsed serveRing(const std::shared_ptr<Connection>& c);
  void serveWritable(const std::shared_ptr<Connection>& c);
  bool servePosted();
  bool readHello(Connection& c, const wire::OpenHello& hello);
  bool dispatch(const std::shared_ptr<Connection>& c, bool throughRing);
};

}  // namespace platform
