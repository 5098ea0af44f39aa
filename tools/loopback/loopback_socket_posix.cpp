#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tools/loopback/loopback_socket.h"

namespace kestrin::loopback {
namespace {

bool MakeNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// getsockname after bind reads back the port the kernel chose when port is 0; any failed step
// closes the descriptor and leaves *boundPort untouched.
SocketHandle ListenLoopback(int port, int* boundPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  int one = 1;
  // A fixed demo port must be reusable at once after a previous run.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      !MakeNonBlocking(fd)) {
    close(fd);
    return kNoSocket;
  }
  *boundPort = ntohs(address.sin_port);
  return fd;
}

SocketHandle AcceptConnection(SocketHandle listener) {
  // accept4 sets non-blocking and close-on-exec in the same call; on the non-blocking listener
  // with nobody waiting it fails with EAGAIN, which gives kNoSocket.
  int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return kNoSocket;
  int one = 1;
  // Small replies and trickled bytes go out at once.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

SocketHandle ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // connect runs while the socket still blocks, so the connection is made on return, and only then
  // is it switched to non-blocking.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !MakeNonBlocking(fd)) {
    close(fd);
    return kNoSocket;
  }
  return fd;
}

long ReceiveSome(SocketHandle socket, char* buffer, std::size_t size) {
  ssize_t n = recv(static_cast<int>(socket), buffer, size, 0);
  // 0 from recv means the peer closed.
  if (n >= 0) return static_cast<long>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
  return kError;
}

long SendSome(SocketHandle socket, const char* data, std::size_t size) {
  // MSG_NOSIGNAL: a client that hung up must not kill the test process.
  ssize_t n = send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<long>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
  return kError;
}

int WaitSocket(SocketHandle socket, bool forWrite, int timeoutMs) {
  pollfd entry{static_cast<int>(socket), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  int n = poll(&entry, 1, timeoutMs);
  // A poll cut short by a signal counts as a time-out, so the caller's loop simply waits again.
  if (n < 0) return errno == EINTR ? 0 : -1;
  return n > 0 ? 1 : 0;
}

void ShutdownSocket(SocketHandle socket) { shutdown(static_cast<int>(socket), SHUT_RDWR); }

void CloseSocket(SocketHandle socket) { close(static_cast<int>(socket)); }

}  // namespace kestrin::loopback
