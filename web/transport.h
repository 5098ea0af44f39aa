// The transport beneath HttpAccess: one request, worked out in full by
// HttpAccess (agent, proxy list, flag word, verb, object name, header block,
// body), carried out by libcurl (transport_curl.cpp) or WinInet
// (transport_wininet.cpp) as WinInet's three handles would carry it out.
// Also the time-outs and the scheme rule that the downloads share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "text/text.h"

namespace kestrin {

// The request flag word; the values are WinInet's, so that the WinInet
// transport hands the word on unchanged.
constexpr std::uint32_t kFlagReload = 0x80000000u;
constexpr std::uint32_t kFlagNeedFile = 0x00000010u;
constexpr std::uint32_t kFlagNoCookies = 0x00080000u;
constexpr std::uint32_t kFlagNoAutoRedirect = 0x00200000u;
constexpr std::uint32_t kFlagSecure = 0x00800000u;
constexpr std::uint32_t kFlagIgnoreRedirectToHttps = 0x00004000u;

// Size of the buffer the raw response headers are read into.
constexpr int kHeaderBufferSize = 5000;
// A body longer than this is abandoned: a page is never that large, and a
// body without end must not take all memory.
constexpr std::size_t kBodyLimit = std::size_t{64} << 20;
// Redirects followed at most.
constexpr int kMaxRedirects = 10;

struct TransportRequest {
  Text agent;              // empty: none (a null pointer for InternetOpenA)
  bool viaProxy = false;   // proxy access instead of a direct connection
  Text proxyList;          // WinInet's proxy list: "http=host:port" or "host:port"
  Text host;               // InternetConnectA's server name
  int port = 0;            // 0: the default port of the scheme
  Text verb;               // "GET", "POST", ...
  Text objectName;         // the path and query
  std::uint32_t flags = 0; // the flag word above
  Text headers;            // the completed header block
  bool sendsBody = false;  // any verb but GET: the body (maybe empty) is optional data
  ByteSet body;
  std::size_t bodyLimit = kBodyLimit;
};

struct TransportResult {
  bool opened = false;   // all three handles could be opened
  bool abandoned = false;  // stopped, silent too long, or over the body limit
  ByteSet body;          // empty when abandoned
  Text rawHeaders;       // what the 5000-byte header query leaves in its buffer
};

TransportResult PerformRequest(const TransportRequest& request);

// The buffer of the header query: the block when it and its NUL fit into
// 5000 bytes, cut at a NUL; else, or when nothing was received, the 5000
// spaces the buffer started as.
Text HeaderQueryResult(const Text& block, bool received);

// 301, 302, 303, 307 and 308: the redirects that are followed.
bool IsFollowedRedirect(int status);

// The header block without its Cookie and Authorization lines, for a
// redirect to another host or port: they are meant for the first one only.
Text WithoutCredentials(const Text& block);

// A byte below 0x20, or 0x7F: such a URL is never requested (a CR LF in it
// would make request or header lines of its own).
bool HasControlCharacter(const Text& url);

// Spaces as "%20", every other byte as it is: what WinInet does to the
// object name on the request line.
Text EscapeSpaces(const Text& text);

// Scheme of a URL: the letters before "://" at its very start.
enum class UrlScheme { kNone, kHttp, kHttps, kOther };
UrlScheme SchemeOf(const Text& url);

// Connect time-out, and how long a transfer may receive nothing before it
// fails. 30 s and 60 s; tests shorten them.
struct TransportTimeouts {
  int connectMs;
  int idleMs;
};
TransportTimeouts CurrentTimeouts();
// Zero or less restores the default.
void SetTimeoutsForTesting(int connectMs, int idleMs);

// Sees every request HttpAccess hands to the transport (tests check the
// agent, the proxy list and the flag word, which never reach the wire whole).
using TransportObserver = std::function<void(const TransportRequest&)>;
void SetTransportObserverForTesting(TransportObserver observer);
void ObserveRequest(const TransportRequest& request);

}  // namespace kestrin
