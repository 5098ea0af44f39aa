// The HTTP engine over libcurl. It keeps the wire contract of http_request.h:
// curl's own Host and User-Agent lines, then the header block's lines in the
// contract's order, nothing that curl would add by itself. Redirects are
// followed here, hop by hop, by the rules of http_request.h: at most
// kMaxRedirects, each to http or https, credentials only to the first host.
// The transfer runs on the calling thread; a stop wakes its poll at once.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/stop_signal.h"
#include "web/header_block.h"
#include "web/http_request.h"
#include "web/url.h"

namespace kestrin {
namespace {

// One lock per kind of shared data, as curl asks of a share's lock functions.
std::array<std::mutex, CURL_LOCK_DATA_LAST> gShareLocks;

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { gShareLocks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { gShareLocks[data].unlock(); }

bool GlobalInit() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

CURLSH* CookieStore() {
  // Lives as long as the process: cookies are the process's, not a call's.
  static CURLSH* const share = [] {
    CURLSH* s = curl_share_init();
    if (s != nullptr) {
      curl_share_setopt(s, CURLSHOPT_LOCKFUNC, LockShare);
      curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, UnlockShare);
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    return s;
  }();
  return share;
}

// curl_easy_init after the one-time global initialisation; nullptr on failure.
CURL* NewEasy() { return GlobalInit() ? curl_easy_init() : nullptr; }

// Options every hop gets: http and https only, also on redirects; the
// connect time-out; no signals; no proxy unless one is set later (none from
// the environment).
void ApplyCommonOptions(CURL* easy, const HttpTimeouts& timeouts) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Fewer, larger reads than curl's 16 KiB default: audio files are large.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  // Only http and https, on the first request and on every redirect: a
  // redirect to file: or elsewhere must never be followed.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connectMs));
  // A direct connection means direct: no proxy, and no bypass list, from
  // the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
}

// Enables the cookie engine on the process-wide store, which keeps cookies
// across calls and threads.
void UseSharedCookies(CURL* easy) {
  CURLSH* share = CookieStore();
  if (share == nullptr) return;
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the engine on, no file read
}

struct TransferEnd {
  CURLcode code = CURLE_OK;
  bool stopped = false;  // the calling thread's run was asked to stop
  bool idle = false;     // nothing moved for the idle time-out
};

// Runs the transfer on the calling thread. A stop wakes it at once; a
// transfer that moves no byte for idleMs is ended.
TransferEnd RunTransfer(CURL* easy, int idleMs) {
  TransferEnd end;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    if (multi != nullptr) curl_multi_cleanup(multi);
    end.code = CURLE_OUT_OF_MEMORY;
    return end;
  }
  using Clock = std::chrono::steady_clock;
  const auto idleLimit = std::chrono::milliseconds(idleMs);
  auto lastActivity = Clock::now();
  curl_off_t seen[3] = {-1, -1, -1};
  bool finished = false;
  {
    // Wakes the poll below from the thread that asks for the stop.
    StopCallback wake([multi] { curl_multi_wakeup(multi); });
    for (;;) {
      if (StopRequested()) {
        end.stopped = true;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        end.code = CURLE_RECV_ERROR;
        break;
      }
      if (running == 0) {
        finished = true;
        break;
      }
      // Any byte in either direction, headers included, counts as activity:
      // the counters below, and any event on the transfer's sockets (curl
      // counts a header line only once it is whole, so a slow line would
      // otherwise look silent).
      curl_off_t now[3] = {0, 0, 0};
      long headerBytes = 0;
      curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &now[0]);
      curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &now[1]);
      curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes);
      now[2] = headerBytes;
      if (now[0] != seen[0] || now[1] != seen[1] || now[2] != seen[2]) {
        seen[0] = now[0];
        seen[1] = now[1];
        seen[2] = now[2];
        lastActivity = Clock::now();
      } else if (Clock::now() - lastActivity > idleLimit) {
        end.idle = true;
        break;
      }
      int events = 0;  // the stop's wake-up is not counted
      curl_multi_poll(multi, nullptr, 0, 200, &events);
      if (events > 0) lastActivity = Clock::now();
    }
  }
  if (finished) {
    int left = 0;
    end.code = CURLE_RECV_ERROR;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
        end.code = message->data.result;
  } else if (end.code == CURLE_OK) {
    end.code = end.stopped ? CURLE_ABORTED_BY_CALLBACK : CURLE_OPERATION_TIMEDOUT;
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return end;
}

// The raw header block of the final response, from the header callback: a
// new status line starts the block afresh (redirects, 1xx, a proxy's
// CONNECT answer), and every line ends in CR LF.
struct HeaderBlock {
  Text block;
  bool any = false;
  bool ended = false;  // the empty line has come
  void AddLine(const char* data, std::size_t size);
};

void HeaderBlock::AddLine(const char* data, std::size_t size) {
  std::size_t n = size;
  while (n > 0 && (data[n - 1] == '\r' || data[n - 1] == '\n')) --n;
  if (n >= 5 && Text(data, 5) == "HTTP/") {
    block.clear();
    ended = false;
  } else if (ended) {
    return;  // a chunked body's trailer: not part of the response's block
  }
  if (n == 0) ended = true;
  any = true;
  block.append(data, n);
  block += "\r\n";
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A host name of letters, digits, '.', '-' and '_' (or a bracketed address):
// one that curl would read as more than a host (a "?" or "@" in it, say) is
// never sent, since it could only fail to resolve as the host it names.
bool PlainHost(const Text& host) {
  if (host.empty()) return false;
  if (host.front() == '[') return host.back() == ']';
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The proxy list entry for the request's scheme: "http=host:port" serves
// http only, a bare "host:port" every scheme.
Text ProxyFor(const Text& list, bool https) {
  Text wanted = https ? "https=" : "http=";
  Text generic;
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find_first_of(" ;", pos);
    if (end == Text::npos) end = list.size();
    Text entry = list.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    std::size_t eq = entry.find('=');
    if (eq == Text::npos) {
      if (generic.empty()) generic = entry;
    } else if (entry.compare(0, wanted.size(), wanted) == 0) {
      return entry.substr(eq + 1);
    }
  }
  return generic;
}

// The block's lines in the contract's order: a later line of a name (in any
// letter case) replaces an earlier one in its place, and a Host or
// User-Agent line takes the place of the engine's own line of that name,
// right after the request line. curl sends its custom lines in list order and
// leaves out its own Host and User-Agent when the list has them.
std::vector<Text> BlockLines(const Text& block) {
  std::vector<Text> lines;
  for (const Text& line : SplitHeaderBlock(block)) {
    if (line.empty()) continue;  // the empty line of a block that ended in CR LF
    bool replaced = false;
    if (line.find(':') != Text::npos) {
      for (Text& earlier : lines) {
        if (earlier.find(':') != Text::npos && LowerHeaderName(earlier) == LowerHeaderName(line)) {
          earlier = line;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) lines.push_back(line);
  }
  for (const char* slot : {"user-agent", "host"}) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const Text& l) {
      return l.find(':') != Text::npos && LowerHeaderName(l) == slot;
    });
    if (it != lines.end()) std::rotate(lines.begin(), it, it + 1);
  }
  return lines;
}

// Host and port (the scheme's default when none is written) of an absolute
// URL; false when curl cannot read it.
bool HostAndPort(const Text& url, Text* host, long* port) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = false;
  char* h = nullptr;
  char* p = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    *host = h;
    for (char& c : *host)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    *port = std::strtol(p, nullptr, 10);
    ok = true;
  }
  curl_free(h);
  curl_free(p);
  curl_url_cleanup(u);
  return ok;
}

// The response header lines of one hop. A HEAD goes out as a custom request
// so that its body is sent as with any other verb (curl's own HEAD sends none);
// its answer has no body, so the transfer ends with the answer's header
// block instead of waiting for a body.
struct HeaderSink {
  HeaderBlock* block;
  bool endAtBlockEnd;
  bool ended = false;
};

std::size_t CollectHeaders(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* sink = static_cast<HeaderSink*>(userdata);
  const std::size_t n = size * count;
  sink->block->AddLine(data, n);
  if (!sink->endAtBlockEnd || !sink->block->ended) return n;
  // The empty line: the end of a block, and of the answer unless it was an
  // interim 1xx one ("HTTP/1.1 100 Continue").
  const Text& b = sink->block->block;
  const std::size_t space = b.find(' ');
  if (space != Text::npos && space + 1 < b.size() && b[space + 1] == '1') return n;
  sink->ended = true;
  return 0;  // ends the transfer
}

// The first Location line's value in a response header block.
Text LocationOf(const Text& block) { return HeaderValue(block, "location"); }

// A Location, maybe relative, made absolute against the URL it came from, as
// curl itself would follow it; empty when it cannot be read.
Text ResolveLocation(const Text& base, const Text& location) {
  if (location.empty()) return Text();
  CURLU* u = curl_url();
  if (u == nullptr) return Text();
  Text resolved;
  char* full = nullptr;
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), flags) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), flags) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
    resolved = full;
  curl_free(full);
  curl_url_cleanup(u);
  return resolved;
}

// One request of the chain that a redirect may start.
struct Hop {
  Text url;     // absolute: where curl connects, the base of a relative Location
  Text target;  // the request target on the wire; empty: curl's own from url
  bool https = false;
  Text verb;
  bool sendsBody = false;
  Text headers;  // the header block
};

// Hands the body on to the caller's sink, unless the hop is a redirect that
// will be followed: its own body is not wanted. That is known once the
// header block has come, before the first byte of the body.
struct BodyStream {
  CURL* easy;
  const Hop* hop;
  const HeaderBlock* headers;
  const BodySink* sink;
  bool follow;
  const HttpRequest* request;
  bool decided = false;
  bool divert = false;  // a followed redirect's body: dropped
  std::int64_t announced = -1;
  bool refused = false;
};

std::size_t StreamBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* stream = static_cast<BodyStream*>(userdata);
  const std::size_t n = size * count;
  if (!stream->decided) {
    stream->decided = true;
    long status = 0;
    curl_easy_getinfo(stream->easy, CURLINFO_RESPONSE_CODE, &status);
    const Text target = IsFollowedRedirect(static_cast<int>(status))
                            ? ResolveLocation(stream->hop->url, LocationOf(stream->headers->block))
                            : Text();
    stream->divert = NextRedirectStep(stream->follow, static_cast<int>(status), !target.empty(),
                                      target, 0) != RedirectStep::kFinal;
    curl_off_t length = -1;
    curl_easy_getinfo(stream->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    stream->announced = length;
    if (!stream->divert && stream->request->onBodyStart &&
        !stream->request->onBodyStart(static_cast<int>(status), stream->headers->block)) {
      stream->refused = true;
      return 0;
    }
  }
  if (stream->divert) return n;
  if (!(*stream->sink)(reinterpret_cast<const std::uint8_t*>(data), n, stream->announced)) {
    stream->refused = true;
    return 0;  // ends the transfer
  }
  return n;
}

// This hop's Content-Length as it was sent; nullopt when it had none.
// libcurl takes a value too large for a length as no length at all, so the
// raw text is what counts. Two that differ are no length either.
std::optional<Text> RawContentLength(CURL* easy) {
  curl_header* header = nullptr;
  // -1: the last request of the transfer, the one whose answer counts.
  if (curl_easy_header(easy, "Content-Length", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
    return std::nullopt;
  }
  const Text first = header->value;
  const std::size_t amount = header->amount;
  for (std::size_t i = 1; i < amount; ++i) {
    if (curl_easy_header(easy, "Content-Length", i, CURLH_HEADER, -1, &header) == CURLHE_OK &&
        first != header->value) {
      return Text("conflicting");
    }
  }
  return first;
}

struct HopEnd {
  TransferEnd end;
  bool refused = false;  // by the sink
  long status = 0;
  std::int64_t announced = -1;
  std::optional<Text> contentLength;
  Text location;  // where a redirect leads, absolute; empty when nowhere
  HeaderBlock headers;
};

HopEnd RunHop(CURL* e, const HttpRequest& request, const Hop& hop, bool follow,
              const BodySink& sink) {
  ApplyCommonOptions(e, request.timeouts);
  curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
  if (!hop.target.empty()) curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, hop.target.c_str());
  curl_easy_setopt(
      e, CURLOPT_HTTP_VERSION,
      static_cast<long>(request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
  if (!request.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request.agent.c_str());
  // Redirects are followed by hand (PerformRequest), by the engines' one rule.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // kFlagNoCookies: neither send stored cookies nor store new ones; without
  // it the process-wide store takes part.
  if ((request.flags & kFlagNoCookies) == 0) UseSharedCookies(e);
  Text proxy = ProxyFor(request.proxyList, hop.https);
  if (!proxy.empty()) curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());

  // Header lines curl would add by itself are switched off by a name with an
  // empty value; such entries are never sent, so the block's own lines of the
  // same names still go out.
  curl_slist* raw = nullptr;
  for (const char* off : {"Accept:", "Expect:", "Content-Type:", "Proxy-Connection:"})
    raw = curl_slist_append(raw, off);
  for (Text line : BlockLines(hop.headers)) {
    std::size_t colon = line.find(':');
    if (colon != Text::npos && line.find_first_not_of(" \t", colon + 1) == Text::npos)
      line = line.substr(0, colon) + ";";  // curl's spelling of a header with an empty value
    raw = curl_slist_append(raw, line.c_str());
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  if (hop.sendsBody) {
    static const char kNothing[] = "";
    const char* data =
        request.body.empty() ? kNothing : reinterpret_cast<const char*>(request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
  }
  if (hop.verb != "GET" && !(hop.verb == "POST" && hop.sendsBody))
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.verb.c_str());

  HopEnd out;
  HeaderSink headerSink{&out.headers, hop.verb == "HEAD"};
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, CollectHeaders);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &headerSink);
  BodyStream stream{e, &hop, &out.headers, &sink, follow, &request};
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, StreamBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &stream);

  out.end = RunTransfer(e, request.timeouts.idleMs);
  if (headerSink.ended) out.end.code = CURLE_OK;
  out.refused = stream.refused;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &out.status);
  curl_off_t length = -1;
  curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  out.announced = length;
  out.contentLength = RawContentLength(e);
  if (IsFollowedRedirect(static_cast<int>(out.status)))
    out.location = ResolveLocation(hop.url, LocationOf(out.headers.block));
  return out;
}

// The first hop: where the request goes, worked out from its URL or from
// HttpAccess's parts. false when it cannot go anywhere: nothing is sent.
bool FirstHop(const HttpRequest& request, Hop* hop, Text* host, long* port) {
  hop->verb = request.verb;
  hop->sendsBody = request.sendsBody;
  hop->headers = request.headers;
  if (!request.url.empty()) {
    // A space goes out as "%20" (the contract's object name); curl refuses
    // a URL that holds one.
    hop->url = EscapeSpaces(request.url);
    hop->https = SchemeOf(request.url) == UrlScheme::kHttps;
    return HostAndPort(hop->url, host, port);
  }
  const bool https = (request.flags & kFlagSecure) != 0;
  Text origin = https ? "https://" : "http://";
  origin += request.host;
  const long defaultPort = https ? 443 : 80;
  if (request.port != 0 && request.port != defaultPort) {
    origin += ':';
    origin += std::to_string(request.port);
  }
  Text object = EscapeSpaces(request.objectName);
  if (object.empty() || object[0] != '/') object = "/" + object;
  hop->url = origin + object;
  hop->https = https;
  // To a proxy an http request names the whole URL.
  hop->target = !https && !ProxyFor(request.proxyList, false).empty() ? hop->url : object;
  *host = request.host;
  for (char& c : *host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  *port = request.port != 0 ? request.port : defaultPort;
  return true;
}

}  // namespace

HttpResponse PerformRequest(const HttpRequest& request, const BodySink& sink) {
  HttpResponse response;
  // No host name: no connection can be opened; nothing is written.
  if (request.url.empty() && request.host.empty()) return response;
  std::unique_ptr<CURL, EasyDeleter> easy(NewEasy());
  if (!easy) return response;  // the handles cannot be opened

  Hop hop;
  Text firstHost;
  long firstPort = 0;
  if (!request.url.empty()) {
    // A URL that cannot be read opens nothing.
    if (!FirstHop(request, &hop, &firstHost, &firstPort)) return response;
    response.opened = true;
  } else {
    response.opened = true;
    // A host that is not plain is never sent: as a send that fails.
    if (!PlainHost(request.host) || request.port < 0 || request.port > 65535) {
      response.rawHeaders = HeaderQueryResult({}, false);  // as a send that fails
      return response;
    }
    FirstHop(request, &hop, &firstHost, &firstPort);
  }
  const bool follow = (request.flags & kFlagNoAutoRedirect) == 0;

  for (int redirects = 0;; ++redirects) {
    HopEnd end = RunHop(easy.get(), request, hop, follow, sink);
    response.status = static_cast<int>(end.status);
    response.announced = end.announced;
    response.contentLength = end.contentLength;
    response.rawHeaders = HeaderQueryResult(end.headers.block, end.headers.any);
    response.stopped = end.end.stopped;
    response.idle = end.end.idle;
    response.refused = end.refused;
    if (end.end.stopped || end.end.idle || end.refused) break;
    response.complete = end.end.code == CURLE_OK;
    const RedirectStep step =
        NextRedirectStep(follow, response.status, !end.location.empty(), end.location, redirects);
    if (step == RedirectStep::kFinal) break;
    if (step == RedirectStep::kRefused) {
      response.complete = false;  // its body was never handed on
      break;
    }
    Text host;
    long port = 0;
    const bool sameServer =
        HostAndPort(end.location, &host, &port) && host == firstHost && port == firstPort;
    RedirectedHop next{hop.verb, hop.sendsBody, hop.headers};
    RedirectHop(static_cast<int>(end.status), sameServer, &next);
    hop.verb = next.verb;
    hop.sendsBody = next.sendsBody;
    hop.headers = next.headers;
    hop.url = end.location;  // as curl resolved and encoded it
    hop.target.clear();
    hop.https = SchemeOf(end.location) == UrlScheme::kHttps;
    easy.reset(NewEasy());
    if (!easy) {
      response.rawHeaders = HeaderQueryResult({}, false);
      response.status = 0;
      response.complete = false;
      break;
    }
  }
  return response;
}

}  // namespace kestrin
