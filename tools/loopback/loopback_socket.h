// The few socket calls the loopback server needs, over POSIX sockets or
// Winsock2. Every socket the server holds is non-blocking, so that no thread
// of it can block for longer than one poll slice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrin::loopback {

using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

// Binds and listens on 127.0.0.1:port (0 = ephemeral); *boundPort gets the
// port. kNoSocket on failure.
SocketHandle ListenLoopback(int port, int* boundPort);
// A waiting connection (made non-blocking), or kNoSocket when none waits.
SocketHandle AcceptConnection(SocketHandle listener);

// A client connection to 127.0.0.1:port (non-blocking once made), for tests
// that speak raw bytes to a server. kNoSocket on failure.
SocketHandle ConnectLoopback(int port);

// > 0 bytes moved, 0 the peer closed (receive only), kWouldBlock, or kError.
constexpr long kWouldBlock = -1;
constexpr long kError = -2;
long ReceiveSome(SocketHandle socket, char* buffer, std::size_t size);
long SendSome(SocketHandle socket, const char* data, std::size_t size);

// 1 when readable (or writable), 0 on time-out, -1 on error.
int WaitSocket(SocketHandle socket, bool forWrite, int timeoutMs);

void ShutdownSocket(SocketHandle socket);  // wakes whoever waits on it
void CloseSocket(SocketHandle socket);

}  // namespace kestrin::loopback
