// A small HTTP/1.1 server on 127.0.0.1 for the tests, the benchmarks and the
// demo site. It runs in threads of the calling process (POSIX sockets or
// Winsock2), records every request byte for byte, and answers each with a
// canned reply chosen by its target, or by a handler. Fault switches make it
// cut, stall, trickle or never end a body; large bodies are generated while
// they are sent, never held whole.
//
//   LoopbackServer server;                       // ephemeral port
//   server.SetReply("/a", CannedReply::Html(200, "<p>hi</p>"));
//   ... fetch server.Url("/a") ...
//   server.LastRequest().raw == "GET /a HTTP/1.1\r\nHost: ..."
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tools/loopback/loopback_socket.h"

namespace kestrin::loopback {

// One request as it arrived.
struct RecordedRequest {
  std::string raw;      // every byte: request line, header lines, blank line, body
  std::string method;   // "GET"
  std::string target;   // "/a?b=1", or "http://host/a" when sent to a proxy
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  std::string body;
  int connection = 0;  // 1, 2, ... in accept order: shows connection reuse
  std::chrono::steady_clock::time_point received;  // when its last byte came

  // First header of that name (any letter case), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
  // The header lines only, each "Name: value" as sent, in order.
  std::vector<std::string> HeaderLines() const;
  // The target without its query; for the absolute form, its path.
  std::string Path() const;
};

enum class Fault {
  kNone,
  kShortBody,    // announce the whole length, send faultAt bytes, close
  kStallBody,    // send faultAt bytes, then nothing, connection kept open
  kEndlessBody,  // no Content-Length; pattern bytes until the client goes away
  kTrickle,      // the body in trickleBytes pieces, trickleDelayMs apart
  kTrickleHead,  // the head so, the body at once
  kCloseAtOnce,  // read the request, close without a reply
};

// Fills out[0..size) with the bytes of the body at `offset`.
using BodyGenerator = std::function<void(std::int64_t offset, char* out, std::size_t size)>;

struct CannedReply {
  int status = 200;
  std::string reason;                // empty: the usual phrase for the status
  std::vector<std::string> headers;  // raw header lines without CR LF, in order
  std::string body;                  // used when no generator is set
  BodyGenerator generator;           // a generated body of generatedSize bytes
  std::int64_t generatedSize = 0;
  bool contentLength = true;  // add "Content-Length: <whole size>"
  Fault fault = Fault::kNone;
  std::int64_t faultAt = 0;  // body bytes sent before a cut or a stall
  int trickleBytes = 1;
  int trickleDelayMs = 100;
  int delayMs = 0;          // wait before the reply's first byte
  bool closeAfter = false;  // close the connection after this reply
  std::string rawHead;      // non-empty: sent verbatim instead of the built head

  static CannedReply Html(int status, std::string body, std::vector<std::string> headers = {});
  static CannedReply Redirect(int status, std::string location);
  // `size` bytes of the known pattern (PatternByte).
  static CannedReply Pattern(std::int64_t size);
  // The bytes the reply's body consists of when it is sent whole.
  std::int64_t BodySize() const;
};

// The pattern of generated bodies: a pseudo-random table with a prime period,
// so that a lost, doubled or swapped chunk of any power-of-two size shows.
std::uint8_t PatternByte(std::int64_t offset);
void FillPattern(std::int64_t offset, char* out, std::size_t size);
// True when data[0..size) equals the pattern from `offset`.
bool MatchesPattern(const std::uint8_t* data, std::size_t size, std::int64_t offset = 0);

// Return true after filling *reply to answer the request; false passes it on
// to the canned replies.
using RequestHandler = std::function<bool(const RecordedRequest& request, CannedReply* reply)>;

class LoopbackServer {
 public:
  // port 0 picks a free port. Check Started().
  explicit LoopbackServer(int port = 0);
  ~LoopbackServer();  // stops every thread; stalled replies end too
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool Started() const { return listener_ != kNoSocket; }
  int Port() const { return port_; }
  std::string HostPort() const;                  // "127.0.0.1:<port>"
  std::string Url(std::string_view path) const;  // "http://127.0.0.1:<port>" + path

  // Canned replies by exact target; a target not found is tried again
  // without its query, then the default reply (404) is used.
  void SetReply(const std::string& target, CannedReply reply);
  void SetDefaultReply(CannedReply reply);
  void SetHandler(RequestHandler handler);

  std::vector<RecordedRequest> Requests() const;
  std::size_t RequestCount() const;
  RecordedRequest LastRequest() const;  // an empty one when none came
  // Waits up to timeoutMs for at least `count` requests in all.
  bool WaitForRequests(std::size_t count, int timeoutMs) const;
  void ClearRequests();
  // Connections open right now (a client that closed its own is gone).
  int OpenConnections() const { return open_connections_.load(); }

 private:
  struct Connection {
    SocketHandle socket = kNoSocket;
    int number = 0;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Connection* connection);
  bool ReadRequest(Connection* connection, std::string* pending, RecordedRequest* request);
  CannedReply ChooseReply(const RecordedRequest& request);
  bool SendReply(Connection* connection, const RecordedRequest& request, const CannedReply& reply,
                 bool* keepOpen);
  bool SendAll(SocketHandle socket, const char* data, std::size_t size);
  bool Pause(SocketHandle socket, int milliseconds);
  void WaitForClientOrStop(SocketHandle socket);
  void ReapFinished(bool all);

  SocketHandle listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> open_connections_{0};
  std::thread acceptor_;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable recorded_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, CannedReply> replies_;
  CannedReply default_reply_;
  RequestHandler handler_;
  std::list<Connection> connections_;
  int next_connection_ = 1;
};

}  // namespace kestrin::loopback
