// One HTTP request as every caller describes it, and the one engine per
// platform that carries it out: libcurl (http_engine_curl.cpp) or WinInet
// (http_engine_wininet.cpp). HttpAccess, the page fetch and the downloads
// only build requests and read responses; what goes on the wire, redirects,
// schemes, time-outs and the stop are decided here and in the engines.
//
// The wire contract, the same on both engines: the request line, "Host",
// "User-Agent" (the agent, or the header block's own line in its place),
// then the header block's lines in their order - a later line of a name, in
// any letter case, replaces an earlier one in its place - then
// "Content-Length" when a body is sent, and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "text/text.h"

namespace kestrin {

// The request flag word. The values are WinInet's, so that its engine hands
// the word on unchanged; the libcurl engine reads the bits it needs.
constexpr std::uint32_t kFlagReload = 0x80000000u;          // never answered from a cache
constexpr std::uint32_t kFlagNoCacheWrite = 0x04000000u;    // nothing written to a cache
constexpr std::uint32_t kFlagNeedFile = 0x00000010u;        // the body may go to a file
constexpr std::uint32_t kFlagNoCookies = 0x00080000u;       // no stored cookie sent, none stored
constexpr std::uint32_t kFlagNoAutoRedirect = 0x00200000u;  // a redirect is the answer itself
constexpr std::uint32_t kFlagSecure = 0x00800000u;          // https
constexpr std::uint32_t kFlagIgnoreRedirectToHttps = 0x00004000u;

// Size of the buffer the raw response headers are read into.
constexpr int kHeaderBufferSize = 5000;
// Redirects followed at most; the eleventh is the answer, without its body.
constexpr int kMaxRedirects = 10;

// The redirect rule of both engines (redirect.cpp).
// 301, 302, 303, 307 and 308: the redirects that are followed.
bool IsFollowedRedirect(int status);

enum class RedirectStep {
  kFinal,    // not following, not a followed status, or no Location: the answer
  kRefused,  // the redirect is the answer itself, without its body: it would be
             // one more than kMaxRedirects, or it leads elsewhere than http or https
  kFollow,   // on to `target`
};
// What comes after a response with `status`, whose Location (when it has one)
// resolves to the absolute `target`, after `redirects` redirects so far.
RedirectStep NextRedirectStep(bool follow, int status, bool hasLocation, const Text& target,
                              int redirects);

// The request of the hop after a followed redirect: 301, 302 and 303 go on
// as a GET without a body (but for GET and HEAD); 307 and 308 repeat the
// request. Cookie and Authorization lines go only to the first server.
struct RedirectedHop {
  Text verb;
  bool sendsBody = false;
  Text headers;
};
void RedirectHop(int status, bool sameServer, RedirectedHop* hop);

// How long a connection may take, and how long a transfer may receive
// nothing before it fails. Tests shorten them through the request.
struct HttpTimeouts {
  int connectMs = 30000;
  int idleMs = 60000;
};

// Which WinInet root handle carries the request: its own, opened with the
// request's agent and proxy and closed after it (HttpAccess: every call
// stands alone), or the one the downloads open at their first call with
// their agent, direct, for the whole process. libcurl has no root handle.
enum class RootHandle { kPerRequest, kProcess };

struct HttpRequest {
  // Where to. Either a whole http or https URL, read the way a redirect's
  // Location is read (the downloads), or, when it is empty, the parts that
  // HttpAccess works out itself.
  Text url;
  Text host;        // the server name as HttpAccess worked it out
  int port = 0;     // 0: the default port of the scheme
  Text objectName;  // the path and query; spaces go out as "%20"
  Text verb = "GET";
  bool http10 = false;  // "HTTP/1.0" on the request line instead of "HTTP/1.1"
  Text agent;           // empty: none
  Text proxyList;       // empty: direct; "http=host:port" (http only) or "host:port"
  std::uint32_t flags = 0;
  Text headers;            // the header block, lines separated by CR LF
  bool sendsBody = false;  // any verb but GET: the body (maybe empty) goes out
  ByteSet body;
  HttpTimeouts timeouts;
  RootHandle root = RootHandle::kPerRequest;
  // Called once on the calling thread just before the first piece of the
  // final response's body goes to the sink, with the response's status and
  // header block: a caller that must know them before it takes the body
  // (a resumed download) decides here. false abandons the transfer as a
  // refusing sink does. Not called for an empty body.
  std::function<bool(int status, const Text& headerBlock)> onBodyStart;
};

struct HttpResponse {
  bool opened = false;          // the handles could be opened: the request was tried
  int status = 0;               // of the final response; 0 when none came
  Text rawHeaders;              // what the 5000-byte header query leaves in its buffer
  std::int64_t announced = -1;  // the final response's Content-Length, -1 when none
  // The final response's Content-Length header as it was sent (two that
  // differ: a text that is no length), absent when it had none; the engines'
  // own reading of it is not relied on (web/whole_body.h).
  std::optional<Text> contentLength;
  bool complete = false;  // the body ended as the response said it would
  bool stopped = false;   // the calling thread's run was asked to stop
  bool idle = false;      // nothing arrived for timeouts.idleMs
  bool refused = false;   // the sink refused a piece
};

// Receives each piece of the final response's body in order, on the calling
// thread, with the response's announced length (-1 when none); false
// abandons the transfer. A followed redirect's own body never arrives here.
using BodySink =
    std::function<bool(const std::uint8_t* data, std::size_t size, std::int64_t announced)>;

// Carries the request out on the calling thread's behalf. A stop of its run
// (host/stop_signal.h) abandons the transfer at once.
HttpResponse PerformRequest(const HttpRequest& request, const BodySink& sink);

}  // namespace kestrin
