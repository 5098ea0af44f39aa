/*
 * Gives the same interface over Winsock2, with SOCKET values cast to SocketHandle. WSAStartup runs
 * once, on the first listen or connect, through call_once; if it fails, every later listen or
 * connect gives kNoSocket. Errors are read with WSAGetLastError, and WSAEWOULDBLOCK or WSAEINTR
 * become kWouldBlock as EAGAIN does on POSIX. Polling goes through WSAPoll, with the normal-data
 * read or write events.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "tools/loopback/loopback_socket.h"

namespace kestrin::loopback {
namespace {

// Every call after the first returns the result cached by that first WSAStartup.
bool WinsockReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;  // kept for the process's life
  });
  return ready;
}

bool MakeNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

// Must run straight after the failed call, before any other Winsock call replaces the thread's
// last error.
bool WouldBlock() {
  int e = WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAEINTR;
}

}  // namespace

SocketHandle ListenLoopback(int port, int* boundPort) {
  if (!WinsockReady()) return kNoSocket;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Winsock takes the address length as an int, where POSIX uses socklen_t.
  int length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 64) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 || !MakeNonBlocking(s)) {
    closesocket(s);
    return kNoSocket;
  }
  *boundPort = ntohs(address.sin_port);
  return static_cast<SocketHandle>(s);
}

SocketHandle AcceptConnection(SocketHandle listener) {
  // On the non-blocking listener, accept with nobody waiting fails with WSAEWOULDBLOCK, which
  // gives kNoSocket.
  SOCKET s = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoSocket;
  // An accepted socket inherits the listener's non-blocking mode; set it anyway.
  MakeNonBlocking(s);
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return static_cast<SocketHandle>(s);
}

SocketHandle ConnectLoopback(int port) {
  if (!WinsockReady()) return kNoSocket;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !MakeNonBlocking(s)) {
    closesocket(s);
    return kNoSocket;
  }
  return static_cast<SocketHandle>(s);
}

long ReceiveSome(SocketHandle socket, char* buffer, std::size_t size) {
  // Winsock's recv and send take an int count, so the size is narrowed here.
  int n = recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(size), 0);
  if (n >= 0) return n;
  return WouldBlock() ? kWouldBlock : kError;
}

long SendSome(SocketHandle socket, const char* data, std::size_t size) {
  int n = send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
  if (n >= 0) return n;
  return WouldBlock() ? kWouldBlock : kError;
}

int WaitSocket(SocketHandle socket, bool forWrite, int timeoutMs) {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(socket);
  entry.events = forWrite ? POLLWRNORM : POLLRDNORM;
  int n = WSAPoll(&entry, 1, timeoutMs);
  // Unlike the POSIX version, any error from WSAPoll is returned as -1; none is counted as a
  // time-out.
  if (n < 0) return -1;
  return n > 0 ? 1 : 0;
}

void ShutdownSocket(SocketHandle socket) { shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void CloseSocket(SocketHandle socket) { closesocket(static_cast<SOCKET>(socket)); }

}  // namespace kestrin::loopback
