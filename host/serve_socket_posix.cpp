/*
 * Provides the POSIX side of the feed server's sockets. It makes a listening socket from a numeric
 * address, or takes systemd's fd 3. It accepts non-blocking connections with Nagle off and maps
 * recv and send results to byte counts or the two negative codes. poll fills the ServePoll flags,
 * and ServedFile streams file ranges with sendfile. Every descriptor made or taken here is
 * close-on-exec.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/serve_socket.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

// The status flags are read first so that adding O_NONBLOCK keeps the rest.
bool MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Writes the address as text and *port in host order when asked; an unknown family gives "", which
// ServeSocketAddress treats as failure.
std::string NumericAddress(const sockaddr_storage& address, int* port) {
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    if (port != nullptr) *port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    if (port != nullptr) *port = ntohs(in6->sin6_port);
  }
  return text;
}

}  // namespace

// POSIX sockets need no start-up, so this always succeeds.
bool StartServeSockets() { return true; }

ServeSocket ListenServeSocket(const std::string& address, int port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Numeric only: a name could resolve to anything tomorrow.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // getaddrinfo reports through its return value, not errno, hence gai_strerror.
  if (const int failure = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
      failure != 0) {
    *error = "cannot listen on " + address + ": " + gai_strerror(failure);
    return kNoServeSocket;
  }
  // Only the first result is tried; SOCK_NONBLOCK keeps accept from ever waiting.
  const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  bool ok = fd >= 0;
  // A restart right after a stop must find the port free.
  if (ok) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // An IPv6 listener such as "::" then takes IPv6 peers only, not IPv4-mapped ones as well.
  if (ok && found->ai_family == AF_INET6)
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  // With ok false after a failed socket, no bind or listen is attempted; the backlog is 128
  // connections.
  ok = ok && bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 128) == 0;
  freeaddrinfo(found);
  if (!ok) {
    *error = "cannot listen on " + address + " port " + service + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return kNoServeSocket;
  }
  return fd;
}

ServeSocket InheritedServeSocket() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (pid == nullptr || fds == nullptr) return kNoServeSocket;
  // LISTEN_PID must name this very process, since the variables may have reached it from a parent.
  const bool ours = std::strtoll(pid, nullptr, 10) == static_cast<long long>(getpid());
  const long count = std::strtol(fds, nullptr, 10);
  // Meant for this process only: a program it starts must not take them.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  // Only the first passed descriptor is used, even when LISTEN_FDS counts more.
  if (!ours || count < 1) return kNoServeSocket;
  constexpr int kFirstPassedFd = 3;  // SD_LISTEN_FDS_START
  int type = 0;
  socklen_t length = sizeof type;
  // fd 3 must really be a stream socket, so a stray descriptor or a datagram socket is never taken
  // as the listener.
  if (getsockopt(kFirstPassedFd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
    return kNoServeSocket;
  // Close-on-exec is set, as on the sockets made here.
  fcntl(kFirstPassedFd, F_SETFD, FD_CLOEXEC);
  if (!MakeNonBlocking(kFirstPassedFd)) return kNoServeSocket;
  return kFirstPassedFd;
}

bool ServeSocketAddress(ServeSocket socket, std::string* address, int* port) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return false;
  *address = NumericAddress(bound, port);
  // A link-local IPv6 address gets its scope back as an interface name, e.g. "fe80::1%eth0", the
  // form ListenServeSocket accepts.
  if (bound.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&bound);
    char name[IF_NAMESIZE] = {};
    if (in6->sin6_scope_id != 0 && if_indextoname(in6->sin6_scope_id, name) != nullptr)
      *address += std::string("%") + name;
  }
  return !address->empty();
}

ServeSocket AcceptServeSocket(ServeSocket listener, std::string* peer) {
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  // accept4 sets non-blocking and close-on-exec in one step; with nothing waiting, or on any
  // failure, the result is kNoServeSocket.
  const int fd = accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&from), &length,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return kNoServeSocket;
  int one = 1;
  // A short answer (Apple's two-byte probe) goes out at once, not after the
  // client's delayed acknowledgement of the head.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *peer = NumericAddress(from, nullptr);
  return fd;
}

long ReceiveServe(ServeSocket socket, char* buffer, std::size_t size) {
  const ssize_t n = recv(static_cast<int>(socket), buffer, size, 0);
  if (n >= 0) return static_cast<long>(n);
  // An interrupt counts as would-block, so the caller simply retries after its next poll.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kServeWouldBlock;
  return kServeError;
}

long SendServe(ServeSocket socket, const char* data, std::size_t size) {
  // MSG_NOSIGNAL: a phone that hung up must not end the server.
  const ssize_t n = send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<long>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kServeWouldBlock;
  return kServeError;
}

void CloseServeSocket(ServeSocket socket) {
  if (socket == kNoServeSocket) return;
  shutdown(static_cast<int>(socket), SHUT_WR);
  close(static_cast<int>(socket));
}

bool PollServeSockets(std::vector<ServePoll>* sockets, int timeoutMs) {
  std::vector<pollfd> fds(sockets->size());
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const ServePoll& one = (*sockets)[i];
    fds[i].fd = static_cast<int>(one.socket);
    fds[i].events = static_cast<short>((one.wantRead ? POLLIN : 0) | (one.wantWrite ? POLLOUT : 0));
  }
  const int n = poll(fds.data(), fds.size(), timeoutMs);
  // An interrupted wait returns true without touching any flag.
  if (n < 0) return errno == EINTR;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const short got = fds[i].revents;
    (*sockets)[i].readable = (got & (POLLIN | POLLHUP | POLLERR)) != 0;
    (*sockets)[i].writable = (got & (POLLOUT | POLLHUP | POLLERR)) != 0;
  }
  return true;
}

ServedFile::ServedFile() : handle_(-1) {}
ServedFile::~ServedFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool ServedFile::IsOpen() const { return handle_ >= 0; }

bool ServedFile::Open(const Text& path) {
  std::string utf8;
  if (!TextToUtf8(path, &utf8)) return false;
  // O_NOFOLLOW is not wanted: a book folder may well be a link. O_NONBLOCK
  // keeps a FIFO put in an episode's place from hanging the server.
  const int fd = open(utf8.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  // fstat checks the opened descriptor, not the path, so the file checked is the one served even
  // if the name is replaced meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  handle_ = fd;
  size_ = info.st_size;
  modified_ = info.st_mtim.tv_sec;
  return true;
}

long ServedFile::SendTo(ServeSocket socket, std::int64_t offset, std::int64_t max) {
  // sendfile advances this local copy, not the file position, so calls at any offsets stay
  // independent.
  off_t at = static_cast<off_t>(offset);
  // A quarter MiB a call, about what the socket's buffer drains between two polls.
  const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(max, 256 << 10));
  const ssize_t n = sendfile(static_cast<int>(socket), static_cast<int>(handle_), &at, count);
  if (n > 0) return static_cast<long>(n);
  if (n == 0) return kServeError;  // the file ended before its length: it shrank
  // On Linux EWOULDBLOCK equals EAGAIN.
  if (errno == EAGAIN || errno == EINTR) return kServeWouldBlock;
  return kServeError;
}

// stat follows links, as Open does, and opens nothing.
bool ServedFileStamp(const Text& path, std::int64_t* size, std::int64_t* modified) {
  std::string utf8;
  struct stat info {};
  if (!TextToUtf8(path, &utf8) || stat(utf8.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  *size = info.st_size;
  *modified = info.st_mtim.tv_sec;
  return true;
}

}  // namespace kestrin
