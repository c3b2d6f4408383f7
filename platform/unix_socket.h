// Unix stream socket helpers shared by the device interface and the window channel.
#pragma once
#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// A bound, listening, non-blocking socket at path, made with mode 0600 (never set through the path,
// which a link could lead elsewhere). A leftover file whose server is gone is replaced; a live one
// makes this throw std::runtime_error. *inode receives the file's inode so the owner can later
// remove exactly its own file.
UniqueFd listenUnix(const std::string& path, ino_t* inode);

// Removes path when it still is the file with that inode.
void unlinkIfSame(const std::string& path, ino_t inode);

// A blocking connected socket, or an empty fd (errno set).
UniqueFd connectUnix(const std::string& path);
// The same, waiting at most `limit` for room in the server's backlog: a server that takes no
// connection for that long gives an empty fd with errno EAGAIN.
UniqueFd connectUnix(const std::string& path, std::chrono::milliseconds limit);

// Whether a live server listens at path: it takes connections, or its backlog is full. Never
// waits; a connection it makes is closed at once.
bool serverListens(const std::string& path);

// The longest a blocking send or receive on the socket waits (rounded up to a millisecond; 0 or
// less: 1 ms); it then fails with EAGAIN.
bool setSocketTimeouts(int fd, std::chrono::nanoseconds send, std::chrono::nanoseconds receive);

// True when the peer runs under our effective user id.
bool peerIsSameUser(int fd);

// True when the peer has sent bytes not read yet; nothing is taken from the socket.
bool hasUnreadInput(int fd);

// Blocking I/O without SIGPIPE; false on error or end of stream.
bool sendAll(int fd, iovec* iov, int count);
bool recvAll(int fd, void* buf, size_t len);

// The first bytes on a fresh connection, with a descriptor passed along when `passFd` >= 0; without
// waiting (they always fit the socket's buffer). True when all of them went out.
bool sendFirstWithFd(int fd, const void* buf, size_t len, int passFd);
// As recvAll, and a descriptor the peer passed with these bytes lands in *passed (close-on-exec).
bool recvAllWithFd(int fd, void* buf, size_t len, UniqueFd* passed);

}  // namespace platform
