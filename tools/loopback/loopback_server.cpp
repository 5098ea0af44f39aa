#include "tools/loopback/loopback_server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>

namespace kestrin::loopback {
namespace {

// Every wait in this file is bounded by this, so each loop checks stopping_ at least this often.
constexpr int kSliceMs = 20;               // longest wait before a stop is seen
constexpr std::size_t kMaxHead = 1 << 20;  // a request head larger than this is dropped
// Besides being the largest piece sent at once, this is the length of the extra tail added to the
// pattern buffer.
constexpr std::size_t kSendChunk = 256 * 1024;
constexpr std::int64_t kPatternPeriod = 65521;  // prime

// Built once, on first use. The first period holds the top byte of each step of a linear
// congruential generator. Its first kSendChunk bytes are then repeated after it, so a read of up
// to kSendChunk bytes from any start below the period stays in bounds: the largest start, 65520,
// plus 262144 is 327664, and the buffer holds 327665 bytes.
const std::vector<char>& PatternBuffer() {
  // One period plus one send chunk, so that any chunk is a contiguous slice.
  static const std::vector<char> buffer = [] {
    std::vector<char> b(kPatternPeriod + kSendChunk);
    std::uint32_t state = 0x2545F491u;
    for (std::int64_t i = 0; i < kPatternPeriod; ++i) {
      state = state * 1664525u + 1013904223u;
      b[i] = static_cast<char>(state >> 24);
    }
    for (std::size_t i = kPatternPeriod; i < b.size(); ++i) b[i] = b[i - kPatternPeriod];
    return b;
  }();
  return buffer;
}

// Folds only the ASCII letters A to Z, which is enough for header names and tokens.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Strips only spaces and tabs, the whitespace that may surround a header value.
std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// Names are compared without case, and when a header appears twice the first one wins.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualsIgnoreCase(key, name)) return value;
  return std::nullopt;
}

// Given "GET / HTTP/1.1\r\nA: 1\r\n\r\n", start is 16 and end is 20. The loop takes "A: 1" and
// stops at 22. With no headers, start and end meet and the result is empty.
std::vector<std::string> RecordedRequest::HeaderLines() const {
  std::vector<std::string> lines;
  std::size_t start = raw.find("\r\n");
  std::size_t end = raw.find("\r\n\r\n");
  if (start == std::string::npos || end == std::string::npos) return lines;
  start += 2;
  while (start < end + 2) {
    std::size_t next = raw.find("\r\n", start);
    lines.push_back(raw.substr(start, next - start));
    start = next + 2;
  }
  return lines;
}

std::string RecordedRequest::Path() const {
  std::string path = target;
  std::size_t scheme = path.find("://");
  if (scheme != std::string::npos && path.find('/') > scheme) {
    std::size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  return path.substr(0, path.find('?'));
}

CannedReply CannedReply::Html(int status, std::string body, std::vector<std::string> headers) {
  CannedReply reply;
  reply.status = status;
  reply.headers = std::move(headers);
  // Content-Type goes ahead of the caller's own headers.
  reply.headers.insert(reply.headers.begin(), "Content-Type: text/html; charset=utf-8");
  reply.body = std::move(body);
  return reply;
}

CannedReply CannedReply::Redirect(int status, std::string location) {
  CannedReply reply;
  reply.status = status;
  reply.headers = {"Location: " + location};
  reply.body = "moved";
  return reply;
}

// The body is produced piece by piece in SendReply, so a reply of any size takes no memory for its
// body.
CannedReply CannedReply::Pattern(std::int64_t size) {
  CannedReply reply;
  reply.headers = {"Content-Type: application/octet-stream"};
  reply.generator = FillPattern;
  reply.generatedSize = size;
  return reply;
}

std::int64_t CannedReply::BodySize() const {
  return generator ? generatedSize : static_cast<std::int64_t>(body.size());
}

std::uint8_t PatternByte(std::int64_t offset) {
  return static_cast<std::uint8_t>(PatternBuffer()[offset % kPatternPeriod]);
}

// Copies at most kSendChunk bytes per step so that each source range stays within the padded
// buffer. For example, offset 70000 starts at buffer index 70000 % 65521 = 4479.
void FillPattern(std::int64_t offset, char* out, std::size_t size) {
  const std::vector<char>& buffer = PatternBuffer();
  while (size > 0) {
    std::size_t n = std::min(size, kSendChunk);
    std::memcpy(out, buffer.data() + offset % kPatternPeriod, n);
    out += n;
    offset += static_cast<std::int64_t>(n);
    size -= n;
  }
}

// Walks the data in the same steps as FillPattern but compares instead of copying. An empty range
// matches.
bool MatchesPattern(const std::uint8_t* data, std::size_t size, std::int64_t offset) {
  const std::vector<char>& buffer = PatternBuffer();
  while (size > 0) {
    std::size_t n = std::min(size, kSendChunk);
    if (std::memcmp(data, buffer.data() + offset % kPatternPeriod, n) != 0) return false;
    data += n;
    offset += static_cast<std::int64_t>(n);
    size -= n;
  }
  return true;
}

LoopbackServer::LoopbackServer(int port) {
  // The default reply is set before the acceptor exists. The acceptor starts only when listening
  // succeeded, so the destructor's join and close are skipped otherwise.
  default_reply_ = CannedReply::Html(404, "not found");
  listener_ = ListenLoopback(port, &port_);
  if (listener_ != kNoSocket) acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  // The acceptor is joined first, so no new connection can be added while the open ones are being
  // shut down and joined.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    // Wakes the connection threads; each closes its own socket.
    std::lock_guard<std::mutex> lock(mutex_);
    for (Connection& c : connections_)
      if (c.socket != kNoSocket) ShutdownSocket(c.socket);
  }
  // Joins every connection thread, finished or not. This runs outside the lock because each thread
  // takes mutex_ on its way out.
  ReapFinished(true);
  if (listener_ != kNoSocket) CloseSocket(listener_);
}

std::string LoopbackServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string LoopbackServer::Url(std::string_view path) const {
  return "http://" + HostPort() + std::string(path);
}

void LoopbackServer::SetReply(const std::string& target, CannedReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[target] = std::move(reply);
}

void LoopbackServer::SetDefaultReply(CannedReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_reply_ = std::move(reply);
}

void LoopbackServer::SetHandler(RequestHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

RecordedRequest LoopbackServer::LastRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.empty() ? RecordedRequest{} : requests_.back();
}

// Serve signals recorded_ after each request it stores. The result is false if the count is not
// reached within the timeout. The count is compared with the list as it is now, including after
// ClearRequests.
bool LoopbackServer::WaitForRequests(std::size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return recorded_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return requests_.size() >= count; });
}

void LoopbackServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

void LoopbackServer::AcceptLoop() {
  while (!stopping_) {
    // A timeout or an error on the listener is used to join connection threads that have finished.
    if (WaitSocket(listener_, false, kSliceMs) <= 0) {
      ReapFinished(false);
      continue;
    }
    SocketHandle socket = AcceptConnection(listener_);
    if (socket == kNoSocket) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    Connection& c = connections_.emplace_back();
    c.socket = socket;
    c.number = next_connection_++;
    ++open_connections_;
    // The thread keeps a reference to its list entry. std::list keeps an element's address fixed
    // through later emplace_back and splice calls, so the reference stays valid.
    c.thread = std::thread([this, &c] { Serve(&c); });
  }
}

void LoopbackServer::ReapFinished(bool all) {
  std::list<Connection> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      // splice moves the node itself, so the Connection a thread points to is never copied or
      // moved in memory.
      if (all || it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  // The join happens outside the lock because a thread that has not yet finished still needs
  // mutex_ to close its socket.
  for (Connection& c : finished) c.thread.join();
}

void LoopbackServer::Serve(Connection* connection) {
  // Bytes received beyond one request stay in pending and begin the next one, so pipelined
  // requests are read in order.
  std::string pending;
  for (;;) {
    RecordedRequest request;
    if (!ReadRequest(connection, &pending, &request)) break;
    request.connection = connection->number;
    request.received = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    // The notification comes after the lock is released, so waiters can take it at once.
    recorded_.notify_all();
    CannedReply reply = ChooseReply(request);
    bool keepOpen = false;
    if (!SendReply(connection, request, reply, &keepOpen) || !keepOpen) break;
  }
  {
    // Under the lock: the destructor must never shut down a number the
    // system has already handed out again.
    std::lock_guard<std::mutex> lock(mutex_);
    CloseSocket(connection->socket);
    connection->socket = kNoSocket;
  }
  --open_connections_;
  // done is set last, after the socket is closed, so ReapFinished joins only threads that no
  // longer touch the Connection.
  connection->done = true;
}

// Reads until the blank line that ends the head, giving up beyond kMaxHead bytes, then reads
// exactly Content-Length bytes of body. Chunked bodies are not decoded.
bool LoopbackServer::ReadRequest(Connection* connection, std::string* pending,
                                 RecordedRequest* request) {
  char buffer[16384];
  std::size_t headEnd;
  while ((headEnd = pending->find("\r\n\r\n")) == std::string::npos) {
    if (pending->size() > kMaxHead || stopping_) return false;
    long n = ReceiveSome(connection->socket, buffer, sizeof buffer);
    if (n == 0 || n == kError) return false;
    if (n == kWouldBlock) {
      if (WaitSocket(connection->socket, false, kSliceMs) < 0) return false;
      continue;
    }
    pending->append(buffer, static_cast<std::size_t>(n));
  }
  headEnd += 4;
  std::string head = pending->substr(0, headEnd);

  std::size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  std::size_t s1 = line.find(' ');
  std::size_t s2 = line.rfind(' ');
  // A request line without two spaces leaves method, target and version empty, but the request is
  // still recorded.
  if (s1 != std::string::npos && s2 > s1) {
    request->method = line.substr(0, s1);
    request->target = line.substr(s1 + 1, s2 - s1 - 1);
    request->version = line.substr(s2 + 1);
  }
  // The condition stops before the final blank line. A line without a colon is skipped.
  for (std::size_t pos = lineEnd + 2; pos + 2 < headEnd;) {
    std::size_t next = head.find("\r\n", pos);
    std::string headerLine = head.substr(pos, next - pos);
    std::size_t colon = headerLine.find(':');
    if (colon != std::string::npos)
      request->headers.emplace_back(headerLine.substr(0, colon),
                                    Trim(headerLine.substr(colon + 1)));
    pos = next + 2;
  }

  std::int64_t length = 0;
  // A value that is not numeric gives 0, so no body is read.
  if (auto value = request->Header("Content-Length")) length = std::atoll(value->c_str());
  if (auto expect = request->Header("Expect");
      expect && EqualsIgnoreCase(*expect, "100-continue")) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!SendAll(connection->socket, kContinue, sizeof kContinue - 1)) return false;
  }
  while (static_cast<std::int64_t>(pending->size() - headEnd) < length) {
    if (stopping_) return false;
    long n = ReceiveSome(connection->socket, buffer, sizeof buffer);
    if (n == 0 || n == kError) return false;
    if (n == kWouldBlock) {
      if (WaitSocket(connection->socket, false, kSliceMs) < 0) return false;
      continue;
    }
    pending->append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t total = headEnd + static_cast<std::size_t>(length);
  request->raw = pending->substr(0, total);
  request->body = pending->substr(headEnd, static_cast<std::size_t>(length));
  // Only the bytes of this request are removed, and whatever follows is kept for the next one.
  pending->erase(0, total);
  return true;
}

CannedReply LoopbackServer::ChooseReply(const RecordedRequest& request) {
  RequestHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = handler_;
  }
  CannedReply reply;
  if (handler && handler(request, &reply)) return reply;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = replies_.find(request.target);
  if (it == replies_.end()) it = replies_.find(request.target.substr(0, request.target.find('?')));
  if (it == replies_.end()) it = replies_.find(request.Path());
  return it != replies_.end() ? it->second : default_reply_;
}

// A partial send moves forward by the bytes taken. The result is false only when the server stops
// or the socket fails.
bool LoopbackServer::SendAll(SocketHandle socket, const char* data, std::size_t size) {
  while (size > 0) {
    if (stopping_) return false;
    long n = SendSome(socket, data, size);
    if (n == kError) return false;
    if (n == kWouldBlock) {
      if (WaitSocket(socket, true, kSliceMs) < 0) return false;
      continue;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sleeps in slices; false when the server stops or the client hangs up.
bool LoopbackServer::Pause(SocketHandle socket, int milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!stopping_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return true;
    if (WaitSocket(socket, false, static_cast<int>(std::min<long long>(left, kSliceMs))) > 0) {
      char probe[512];
      // Data read during a pause is thrown away. The read is there so that a hang-up, seen as 0,
      // ends the pause early.
      long n = ReceiveSome(socket, probe, sizeof probe);
      if (n == 0 || n == kError) return false;  // a pipelined request is simply dropped
    }
  }
  return false;
}

// Returns only when the client hangs up or the server stops, checking once a second.
void LoopbackServer::WaitForClientOrStop(SocketHandle socket) {
  while (Pause(socket, 1000)) {
  }
}

// A false result, or a false *keepOpen, makes Serve close the connection.
bool LoopbackServer::SendReply(Connection* connection, const RecordedRequest& request,
                               const CannedReply& reply, bool* keepOpen) {
  const SocketHandle socket = connection->socket;
  if (reply.fault == Fault::kCloseAtOnce) return false;
  if (reply.delayMs > 0 && !Pause(socket, reply.delayMs)) return false;

  const bool endless = reply.fault == Fault::kEndlessBody && request.method != "HEAD";
  const std::int64_t size = reply.BodySize();
  std::string head = reply.rawHead;
  // A rawHead is sent exactly as given, with no Content-Length added.
  if (head.empty()) {
    head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
           (reply.reason.empty() ? ReasonPhrase(reply.status) : reply.reason) + "\r\n";
    for (const std::string& h : reply.headers) head += h + "\r\n";
    if (reply.contentLength && !endless) head += "Content-Length: " + std::to_string(size) + "\r\n";
    head += "\r\n";
  }
  // A trickleBytes below 1 counts as 1. A 40-byte head with trickleBytes 10 goes out in 4 pieces
  // with 3 pauses between them.
  const std::size_t headPiece = reply.fault == Fault::kTrickleHead
                                    ? static_cast<std::size_t>(std::max(1, reply.trickleBytes))
                                    : head.size();
  for (std::size_t at = 0; at < head.size(); at += headPiece) {
    if (at > 0 && !Pause(socket, reply.trickleDelayMs)) return false;
    if (!SendAll(socket, head.data() + at, std::min(headPiece, head.size() - at))) return false;
  }

  std::int64_t toSend = size;
  // With size 1000 and faultAt 300, only 300 bytes are sent. A short body then closes the
  // connection, and a stalled body waits for the client or for the server to stop.
  if (reply.fault == Fault::kShortBody || reply.fault == Fault::kStallBody)
    toSend = std::min(size, reply.faultAt);
  // A HEAD reply still states the full Content-Length but sends no body.
  if (request.method == "HEAD") toSend = 0;

  std::unique_ptr<char[]> chunk(new char[kSendChunk]);
  std::int64_t offset = 0;
  // An endless body leaves this loop only when SendAll fails, that is, when the server stops or
  // the client goes away.
  while (endless || offset < toSend) {
    std::size_t n = kSendChunk;
    if (!endless) n = static_cast<std::size_t>(std::min<std::int64_t>(n, toSend - offset));
    if (reply.fault == Fault::kTrickle)
      n = std::min<std::size_t>(n, std::max(1, reply.trickleBytes));
    const char* data;
    if (reply.generator || endless) {
      (reply.generator ? reply.generator : BodyGenerator(FillPattern))(offset, chunk.get(), n);
      data = chunk.get();
    } else {
      data = reply.body.data() + offset;
    }
    if (!SendAll(socket, data, n)) return false;
    offset += static_cast<std::int64_t>(n);
    // The pause comes only between pieces, never after the last one.
    if (reply.fault == Fault::kTrickle && offset < toSend && !Pause(socket, reply.trickleDelayMs))
      return false;
  }

  if (reply.fault == Fault::kStallBody) {
    WaitForClientOrStop(socket);
    return false;
  }
  if (reply.fault == Fault::kShortBody) return false;

  // Keep-alive as HTTP/1.1 has it; HTTP/1.0 closes unless asked otherwise.
  std::string connectionHeader = request.Header("Connection").value_or("");
  bool keep = request.version == "HTTP/1.1" ? !EqualsIgnoreCase(connectionHeader, "close")
                                            : EqualsIgnoreCase(connectionHeader, "keep-alive");
  if (!reply.contentLength || !reply.rawHead.empty()) keep = false;  // body ends at the close
  *keepOpen = keep && !reply.closeAfter;
  return true;
}

}  // namespace kestrin::loopback
