/*
 * Provides the Winsock side of the same interface, where a SOCKET fits in ServeSocket. The
 * listener is made non-blocking only after bind and listen, and child processes do not inherit it.
 * WSAPoll stands in for poll. With no sendfile, ServedFile reads through a 64 KiB buffer with
 * positioned reads and sends with SendServe. No socket is ever inherited here.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <windows.h>

#include <algorithm>

#include "host/serve_socket.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

// The size of ServedFile's read buffer and so the most one SendTo reads.
constexpr std::size_t kSendBuffer = 64 * 1024;

std::string NumericAddress(const sockaddr_storage& address, int* port) {
  char text[INET6_ADDRSTRLEN + 16] = {};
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

bool MakeNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

// E.g. 116444736000000000 ticks / 10^7 = 11644473600 s, minus the offset gives 0; the division
// drops any fraction of a second.
std::int64_t UnixSeconds(const FILETIME& time) {
  const std::int64_t ticks =
      static_cast<std::int64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  return ticks / 10000000 - 11644473600LL;  // 100 ns since 1601 to seconds since 1970
}

// Only WSAEWOULDBLOCK means wait; every other code counts as an error.
bool IsWouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

}  // namespace

// Asks for Winsock 2.2, which must be started before any socket call below.
bool StartServeSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

ServeSocket ListenServeSocket(const std::string& address, int port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0) {
    *error = "cannot listen on " + address + ": not a numeric address";
    return kNoServeSocket;
  }
  const SOCKET s = socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
  bool ok = s != INVALID_SOCKET;
  if (ok) {
    // Another program must not take the port from under us (Windows lets
    // SO_REUSEADDR steal a bound port).
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    // Clearing inheritance keeps a started process from holding a copy of the listening socket.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  ok = ok && bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 &&
       listen(s, 128) == 0 && MakeNonBlocking(s);
  freeaddrinfo(found);
  if (!ok) {
    *error = "cannot listen on " + address + " port " + service + " (error " +
             std::to_string(WSAGetLastError()) + ")";
    if (s != INVALID_SOCKET) closesocket(s);
    return kNoServeSocket;
  }
  return static_cast<ServeSocket>(s);
}

ServeSocket InheritedServeSocket() { return kNoServeSocket; }

bool ServeSocketAddress(ServeSocket socket, std::string* address, int* port) {
  sockaddr_storage bound{};
  int length = sizeof bound;
  if (getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return false;
  *address = NumericAddress(bound, port);
  return !address->empty();
}

ServeSocket AcceptServeSocket(ServeSocket listener, std::string* peer) {
  sockaddr_storage from{};
  int length = sizeof from;
  const SOCKET s =
      accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&from), &length);
  if (s == INVALID_SOCKET) return kNoServeSocket;
  MakeNonBlocking(s);
  BOOL on = TRUE;
  // Nagle is turned off so short answers go out at once.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  *peer = NumericAddress(from, nullptr);
  return static_cast<ServeSocket>(s);
}

long ReceiveServe(ServeSocket socket, char* buffer, std::size_t size) {
  const int n = recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(size), 0);
  if (n >= 0) return n;
  return IsWouldBlock() ? kServeWouldBlock : kServeError;
}

long SendServe(ServeSocket socket, const char* data, std::size_t size) {
  const int n = send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
  if (n >= 0) return n;
  return IsWouldBlock() ? kServeWouldBlock : kServeError;
}

void CloseServeSocket(ServeSocket socket) {
  if (socket == kNoServeSocket) return;
  // SD_SEND lets the peer read the end of the answer before the socket is closed.
  shutdown(static_cast<SOCKET>(socket), SD_SEND);
  closesocket(static_cast<SOCKET>(socket));
}

bool PollServeSockets(std::vector<ServePoll>* sockets, int timeoutMs) {
  std::vector<WSAPOLLFD> fds(sockets->size());
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const ServePoll& one = (*sockets)[i];
    fds[i].fd = static_cast<SOCKET>(one.socket);
    fds[i].events =
        static_cast<short>((one.wantRead ? POLLRDNORM : 0) | (one.wantWrite ? POLLWRNORM : 0));
  }
  // WSAPoll fails on an empty set, so the wait is slept out instead; -1 becomes 0xFFFFFFFF,
  // INFINITE, sleeping for good like poll.
  if (fds.empty()) {
    Sleep(static_cast<DWORD>(timeoutMs));
    return true;
  }
  const int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  // No interrupt case here: any failure of the wait is false.
  if (n == SOCKET_ERROR) return false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const short got = fds[i].revents;
    (*sockets)[i].readable = (got & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    (*sockets)[i].writable = (got & (POLLWRNORM | POLLHUP | POLLERR)) != 0;
  }
  return true;
}

ServedFile::ServedFile() : handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {}
ServedFile::~ServedFile() {
  if (IsOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ServedFile::IsOpen() const {
  return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE;
}

bool ServedFile::Open(const Text& path) {
  std::wstring wide;
  if (!TextToWide(path, &wide)) return false;
  // Shared for reading, writing and deleting: a phone's download must never
  // keep a check from renaming an episode or growing the book.
  HANDLE file = CreateFileW(
      wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  // Pipes and devices fail GetFileType, and folders fail the attribute test.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  // The two halves join into 64 bits: high 1 and low 0 is 4 GiB.
  size_ = static_cast<std::int64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  modified_ = UnixSeconds(info.ftLastWriteTime);
  return true;
}

long ServedFile::SendTo(ServeSocket socket, std::int64_t offset, std::int64_t max) {
  // The buffer is allocated on the first send only, so a file opened but never sent holds none.
  if (!buffer_) buffer_.reset(new char[kSendBuffer]);
  // What was read for an earlier call and not all sent is sent from memory.
  if (bufferOffset_ < 0 || offset < bufferOffset_ ||
      offset >= bufferOffset_ + static_cast<std::int64_t>(bufferSize_)) {
    // A new read happens only when offset lies outside [bufferOffset_, bufferOffset_ +
    // bufferSize_).
    const DWORD want = static_cast<DWORD>(std::min<std::int64_t>(max, kSendBuffer));
    OVERLAPPED at{};
    // OVERLAPPED carries the 64-bit offset in two halves, so the read starts at offset whatever
    // the file pointer.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // Reading nothing means the file ended before its length, so it shrank: an error, as on POSIX.
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer_.get(), want, &got, &at) || got == 0)
      return kServeError;
    bufferOffset_ = offset;
    bufferSize_ = got;
  }
  // E.g. 65536 bytes buffered from 0, 40000 already sent: skip is 40000, and with max 100000 count
  // is 25536.
  const std::size_t skip = static_cast<std::size_t>(offset - bufferOffset_);
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::int64_t>(max, static_cast<std::int64_t>(bufferSize_ - skip)));
  // A would-block keeps the buffer, so the retry at the same offset sends from memory without
  // reading again.
  return SendServe(socket, buffer_.get() + skip, count);
}

bool ServedFileStamp(const Text& path, std::int64_t* size, std::int64_t* modified) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Only folders are rejected here, and the attributes come without opening the file.
  if (!TextToWide(path, &wide) ||
      !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  *size = static_cast<std::int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  *modified = UnixSeconds(data.ftLastWriteTime);
  return true;
}

}  // namespace kestrin
