// The serving side of TCP for the phone feed's server (feed/feed_server.h):
// a listening socket on one numeric address, or the one systemd passes
// (LISTEN_FDS, fd 3); non-blocking connections, a poll over many sockets;
// and the files served, streamed from the disk to a socket.
//
// POSIX sockets and poll(2), sendfile(2) on Linux; Winsock2 and WSAPoll on
// Windows, files opened sharing read, write and delete so that a phone's
// download never blocks a check's rename or the book's growth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text/text.h"

namespace kestrin {

using ServeSocket = std::intptr_t;
inline constexpr ServeSocket kNoServeSocket = -1;

// Sockets need the platform started (WSAStartup); true when it is.
bool StartServeSockets();

// Listens on a numeric address ("192.168.1.20", "::1", "fe80::1%eth0") and
// port, non-blocking. kNoServeSocket with *error (one line, UTF-8) on failure.
ServeSocket ListenServeSocket(const std::string& address, int port, std::string* error);
// The listening socket systemd passed (LISTEN_PID is this process,
// LISTEN_FDS >= 1: fd 3), made non-blocking; the variables are then removed
// so that no child takes them. kNoServeSocket when none was passed (and
// always on Windows).
ServeSocket InheritedServeSocket();
// The address and port a socket is bound to (numeric address).
bool ServeSocketAddress(ServeSocket socket, std::string* address, int* port);

// A waiting connection, non-blocking, *peer its numeric address ("192.168.1.7");
// kNoServeSocket when none waits.
ServeSocket AcceptServeSocket(ServeSocket listener, std::string* peer);

// > 0 bytes moved, 0 the peer closed (receive only), kServeWouldBlock, kServeError.
inline constexpr long kServeWouldBlock = -1;
inline constexpr long kServeError = -2;
long ReceiveServe(ServeSocket socket, char* buffer, std::size_t size);
long SendServe(ServeSocket socket, const char* data, std::size_t size);
// Half-closes the sending side (the peer sees the end) and closes.
void CloseServeSocket(ServeSocket socket);

struct ServePoll {
  ServeSocket socket = kNoServeSocket;
  bool wantRead = false;
  bool wantWrite = false;
  bool readable = false;  // set by PollServeSockets (also on a hang-up or error)
  bool writable = false;
};
// Waits up to timeoutMs for any of them; false on a failure of the wait.
bool PollServeSockets(std::vector<ServePoll>* sockets, int timeoutMs);

// A file served: opened read-only and shared, its length and time fixed at
// opening. Regular files only.
class ServedFile {
 public:
  ServedFile();
  ~ServedFile();
  ServedFile(const ServedFile&) = delete;
  ServedFile& operator=(const ServedFile&) = delete;
  bool Open(const Text& path);
  bool IsOpen() const;
  std::int64_t Size() const { return size_; }
  std::int64_t ModifiedSeconds() const { return modified_; }  // since 1970, UTC
  // Sends up to `max` bytes from `offset` (the kernel's sendfile on Linux;
  // read through a small buffer elsewhere): bytes sent, kServeWouldBlock or
  // kServeError (also when the file ended early: it shrank).
  long SendTo(ServeSocket socket, std::int64_t offset, std::int64_t max);

 private:
  std::intptr_t handle_;
  std::int64_t size_ = 0;
  std::int64_t modified_ = 0;
  std::unique_ptr<char[]> buffer_;  // Windows: the bytes read and not yet sent
  std::int64_t bufferOffset_ = -1;
  std::size_t bufferSize_ = 0;
};

// The length and modification time of a regular file; false when there is none.
bool ServedFileStamp(const Text& path, std::int64_t* size, std::int64_t* modified);

}  // namespace kestrin
