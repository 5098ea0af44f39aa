#include "feed/feed_server.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "feed/feed_catalog.h"
#include "feed/feed_xml.h"
#include "feed/serve_http.h"
#include "web/retry_after.h"

namespace kestrin {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Connection {
  ServeSocket socket = kNoServeSocket;
  std::string peer;
  std::string in;          // bytes of heads received and not yet answered
  bool answering = false;  // a response is being sent
  std::string out;         // the head (and a body made in memory) left to send
  std::size_t outSent = 0;
  std::unique_ptr<ServedFile> file;
  std::int64_t fileOffset = 0;
  std::int64_t fileLeft = 0;
  bool closeAfter = false;
  bool headStarted = false;  // a byte of the next head arrived
  std::int64_t since = 0;    // when the current wait (head, idle, progress) began
};

std::uint64_t Fnv(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

class Server {
 public:
  explicit Server(const FeedServerOptions& options) : o_(options) {
    served_ = ServedHostNames(o_.listen, o_.computerName);
  }

  int Run() {
    std::int64_t lastBusy = NowMs();
    while (!o_.stopped || !o_.stopped()) {
      const std::int64_t now = NowMs();
      Expire(now);
      // Closed ones go before the poll: WSAPoll refuses a closed socket.
      connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                        [](const auto& c) { return c->socket == kNoServeSocket; }),
                         connections_.end());
      if (!connections_.empty()) lastBusy = now;
      if (o_.idleExitMs > 0 && connections_.empty() && now - lastBusy >= o_.idleExitMs) {
        Log("idle: the server ends");
        return 0;
      }
      std::vector<ServePoll> polls;
      polls.push_back({o_.listener, true, false});
      for (const auto& c : connections_) {
        const bool writing = c->answering;
        polls.push_back({c->socket, !writing, writing});
      }
      // A short slice: the stop and the time limits are looked at this often.
      if (!PollServeSockets(&polls, 200)) {
        Log("poll failed: the server ends");
        return 1;
      }
      for (std::size_t i = 1; i < polls.size(); ++i) {
        Connection& c = *connections_[i - 1];
        if (polls[i].readable && !c.answering) Read(c);
        if (polls[i].writable && c.answering) Write(c);
        // Reading may have made an answer: start it at once.
        if (c.answering && c.socket != kNoServeSocket && c.outSent == 0) Write(c);
      }
      if (polls[0].readable) Accept();
    }
    return 0;
  }

 private:
  void Log(const std::string& line) {
    if (!o_.log) return;
    // The token never reaches a log, even inside something else.
    o_.log(token_.empty() ? line : MaskToken(line, token_));
  }

  void Accept() {
    // A few at a time: the others wait in the backlog for the next slice.
    for (int n = 0; n < 64; ++n) {
      std::string peer;
      const ServeSocket s = AcceptServeSocket(o_.listener, &peer);
      if (s == kNoServeSocket) return;
      if (static_cast<int>(connections_.size()) >= o_.limits.maxConnections) EvictSlowest();
      auto c = std::make_unique<Connection>();
      c->socket = s;
      c->peer = peer;
      c->since = NowMs();
      connections_.push_back(std::move(c));
    }
  }

  // The oldest connection still sending its head makes room: a good client
  // sends its head at once, a slow one is what fills the slots.
  void EvictSlowest() {
    Connection* oldest = nullptr;
    for (const auto& c : connections_) {
      if (c->answering || c->socket == kNoServeSocket) continue;
      if (oldest == nullptr || c->since < oldest->since) oldest = c.get();
    }
    if (oldest == nullptr) oldest = connections_.front().get();
    Log(oldest->peer + " closed: too many connections");
    Close(*oldest);
  }

  void Close(Connection& c) {
    CloseServeSocket(c.socket);
    c.socket = kNoServeSocket;
  }

  void Expire(std::int64_t now) {
    for (const auto& c : connections_) {
      if (c->socket == kNoServeSocket) continue;
      const std::int64_t waited = now - c->since;
      if (c->answering) {
        if (waited > o_.limits.stallMs) {
          Log(c->peer + " closed: the answer did not move");
          Close(*c);
        }
      } else if (c->headStarted ? waited > o_.limits.headMs : waited > o_.limits.idleMs) {
        if (c->headStarted) Log(c->peer + " closed: the head took too long");
        Close(*c);
      }
    }
  }

  void Read(Connection& c) {
    char buffer[4096];
    while (true) {
      const long n = ReceiveServe(c.socket, buffer, sizeof buffer);
      if (n == kServeWouldBlock) break;
      if (n <= 0) {
        Close(c);
        return;
      }
      if (!c.headStarted) {
        c.headStarted = true;
        c.since = NowMs();
      }
      c.in.append(buffer, static_cast<std::size_t>(n));
      if (c.in.size() > kMaxRequestHead) break;
    }
    Answer(c);
  }

  void Answer(Connection& c) {
    ServeRequest request;
    std::size_t headLength = 0;
    const HeadState state = ParseRequestHead(c.in, &request, &headLength);
    if (state == HeadState::kIncomplete) return;
    if (state == HeadState::kTooLarge) {
      Fail(c, 431, "-", "(head over 8 KiB)");
      return;
    }
    if (state == HeadState::kBad) {
      Fail(c, 400, "-", "(malformed head)");
      return;
    }
    c.in.erase(0, headLength);
    // Pipelined bytes stay in c.in for the next answer; a body is not read.
    c.closeAfter = request.close || request.hasBody;
    Respond(c, request);
  }

  // An error answer, and the connection ends with it.
  void Fail(Connection& c, int status, const std::string& method, const std::string& target,
            const std::string& extra = std::string()) {
    const std::string body = std::to_string(status) + " " + StatusReason(status) + "\n";
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusReason(status) + "\r\n";
    head += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n";
    c.out = head + (method == "HEAD" ? std::string() : body);
    c.outSent = 0;
    c.file.reset();
    c.fileLeft = 0;
    c.closeAfter = true;
    c.answering = true;
    c.since = NowMs();
    Log(c.peer + " " + method + " " + LoggedTarget(target) + " " + std::to_string(status));
  }

  // The target with its first segment told apart, never written out.
  std::string LoggedTarget(const std::string& target) {
    if (target.empty() || target[0] != '/') return target.substr(0, 200);
    const std::size_t slash = target.find('/', 1);
    const std::string first =
        target.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : target.substr(slash);
    const bool right = !token_.empty() && TokenMatches(first, token_);
    return std::string(right ? "/<token>" : "/<not-the-token>") + rest.substr(0, 200);
  }

  void Respond(Connection& c, const ServeRequest& request) {
    // The token and the list as they are now: a new token or an unfollow
    // counts from the next request on.
    token_.clear();
    ReadFeedToken(o_.settings, &token_);
    if (!HostIsServed(request.host, o_.listen, served_)) {
      Fail(c, 421, request.method, request.target);
      return;
    }
    const bool head = request.method == "HEAD";
    if (request.method != "GET" && !head) {
      Fail(c, 405, request.method, request.target, "Allow: GET, HEAD\r\n");
      return;
    }
    const std::vector<FeedBook> books =
        token_.empty() ? std::vector<FeedBook>() : ReadFeedBooks(o_.following);
    std::vector<std::string> ids;
    for (const FeedBook& book : books) ids.push_back(book.id);
    const Route route = token_.empty() ? Route() : RouteTarget(request.target, token_, ids);
    // The authority as the phone reached us, checked above: the enclosures'
    // URLs then work however the phone got here.
    const std::string authority = request.host;
    switch (route.kind) {
      case RouteKind::kNotFound: Fail(c, 404, request.method, request.target); return;
      case RouteKind::kIndex:
        SendMemory(c, request, IndexPage(books, authority, token_), "text/html; charset=utf-8", 0);
        return;
      case RouteKind::kIcon:
        SendMemory(c, request, std::string(FeedIconPng()), "image/png", 0);
        return;
      case RouteKind::kFeed: {
        const FeedBook& book = books[route.book];
        const std::string xml =
            FeedXml(ChannelOf(book, catalog_.WholeEpisodes(book.book), authority, token_),
                    static_cast<std::int64_t>(std::time(nullptr)));
        SendMemory(c, request, xml, "application/rss+xml; charset=utf-8", 0);
        return;
      }
      case RouteKind::kEpisode: {
        const FeedBook& book = books[route.book];
        if (!catalog_.IsListed(book.book, route.episode)) {
          Fail(c, 404, request.method, request.target);
          return;
        }
        SendFile(c, request, EpisodePath(book.book, route.episode));
        return;
      }
    }
  }

  std::string CommonHead(int status) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusReason(status) + "\r\n";
    head += "Date: " + HttpDate(static_cast<std::int64_t>(std::time(nullptr))) + "\r\n";
    // The token is in every URL: no page may pass it on.
    head += "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n";
    return head;
  }

  void Begin(Connection& c, std::string out, const ServeRequest& request, int status,
             std::int64_t bytes) {
    out += c.closeAfter ? "Connection: close\r\n\r\n" : "\r\n";
    c.out = std::move(out);
    c.outSent = 0;
    c.answering = true;
    c.since = NowMs();
    Log(c.peer + " " + request.method + " " + LoggedTarget(request.target) + " " +
        std::to_string(status) + " " + std::to_string(bytes));
  }

  void SendMemory(Connection& c, const ServeRequest& request, const std::string& body,
                  const char* type, std::int64_t) {
    char tag[24];
    std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(Fnv(body)));
    // The feed changes when the book grows: its tag is its content's.
    const int status = NotModified(request, tag, -1) ? 304 : 200;
    std::string head = CommonHead(status);
    head += std::string("Content-Type: ") + type + "\r\nETag: " + tag +
            "\r\nCache-Control: no-cache\r\n";
    if (status == 200) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const bool withBody = status == 200 && request.method == "GET";
    Begin(c, head, request, status, withBody ? static_cast<std::int64_t>(body.size()) : 0);
    if (withBody) c.out += body;
    c.file.reset();
    c.fileLeft = 0;
  }

  void SendFile(Connection& c, const ServeRequest& request, const Text& path) {
    auto file = std::make_unique<ServedFile>();
    if (!file->Open(path)) {
      Fail(c, 404, request.method, request.target);
      return;
    }
    const std::int64_t size = file->Size();
    const std::string etag = EntityTag(size, file->ModifiedSeconds());
    std::string validators =
        "ETag: " + etag + "\r\nLast-Modified: " + HttpDate(file->ModifiedSeconds()) + "\r\n";
    if (NotModified(request, etag, file->ModifiedSeconds())) {
      Begin(c, CommonHead(304) + validators, request, 304, 0);
      return;
    }
    RangeAnswer range;
    // Range is for GET alone (RFC 9110 14.2): a HEAD gets the whole file's head.
    if (request.method == "GET" && !request.range.empty() &&
        IfRangeHolds(request.ifRange, etag, file->ModifiedSeconds()))
      range = ChooseRange(request.range, size);
    std::string head;
    std::int64_t first = 0, count = size;
    int status = 200;
    if (range.kind == RangeAnswer::kUnsatisfiable) {
      // RFC 9110 asks for the length here, which lighttpd leaves out.
      const std::string body = "416 Range Not Satisfiable\n";
      head = CommonHead(416) + "Content-Range: bytes */" + std::to_string(size) +
             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n";
      Begin(c, head, request, 416, 0);
      if (request.method == "GET") c.out += body;
      return;
    }
    if (range.kind == RangeAnswer::kPart) {
      status = 206;
      first = range.first;
      count = range.last - range.first + 1;
    }
    head =
        CommonHead(status) + "Content-Type: audio/x-m4a\r\nAccept-Ranges: bytes\r\n" + validators;
    if (status == 206) {
      head += "Content-Range: bytes " + std::to_string(first) + "-" +
              std::to_string(first + count - 1) + "/" + std::to_string(size) + "\r\n";
    }
    head += "Content-Length: " + std::to_string(count) + "\r\n";
    Begin(c, head, request, status, request.method == "GET" ? count : 0);
    if (request.method == "GET" && count > 0) {
      c.file = std::move(file);
      c.fileOffset = first;
      c.fileLeft = count;
    }
  }

  void Write(Connection& c) {
    while (c.socket != kNoServeSocket) {
      if (c.outSent < c.out.size()) {
        const long n = SendServe(c.socket, c.out.data() + c.outSent, c.out.size() - c.outSent);
        if (n == kServeWouldBlock) return;
        if (n < 0) {
          Close(c);
          return;
        }
        c.outSent += static_cast<std::size_t>(n);
        c.since = NowMs();
        continue;
      }
      if (c.fileLeft > 0) {
        const long n = c.file->SendTo(c.socket, c.fileOffset, c.fileLeft);
        if (n == kServeWouldBlock) return;
        if (n < 0) {
          Log(c.peer + " closed: the file could not be sent");
          Close(c);
          return;
        }
        c.fileOffset += n;
        c.fileLeft -= n;
        c.since = NowMs();
        // One piece a wake: the poll says when the socket's buffer drained,
        // and the other connections get their turn meanwhile.
        if (c.fileLeft > 0) return;
        continue;
      }
      // The answer is out.
      c.file.reset();
      c.out.clear();
      c.outSent = 0;
      c.answering = false;
      if (c.closeAfter) {
        Close(c);
        return;
      }
      c.headStarted = !c.in.empty();
      c.since = NowMs();
      if (!c.in.empty()) {
        Answer(c);  // a pipelined request
        if (!c.answering) return;
      } else {
        return;
      }
    }
  }

  const FeedServerOptions& o_;
  std::vector<std::string> served_;
  std::vector<std::unique_ptr<Connection>> connections_;
  EpisodeCatalog catalog_;
  std::string token_;
};

}  // namespace

int RunFeedServer(const FeedServerOptions& options) {
  Server server(options);
  return server.Run();
}

}  // namespace kestrin
