// The phone feed server's HTTP, as pure functions: the request head read and
// judged, the route taken from the follow list (never from the URL's text as
// a path), the Range and conditional answers (RFC 9110, and where it leaves a
// choice, as lighttpd answers), and the response head written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// A head (request line and fields) larger than this gets 431.
inline constexpr std::size_t kMaxRequestHead = 8 * 1024;

struct ServeRequest {
  std::string method;    // as sent ("GET")
  std::string target;    // as sent ("/token/id/feed.xml")
  int minorVersion = 1;  // HTTP/1.<minor>
  std::string host;
  int hostCount = 0;
  std::string range;
  std::string ifRange;
  std::string ifNoneMatch;
  std::string ifModifiedSince;
  bool close = false;  // Connection: close, or HTTP/1.0 without keep-alive
  bool hasBody =
      false;  // Content-Length > 0 or Transfer-Encoding: the connection ends after the answer
};

enum class HeadState {
  kIncomplete,  // more bytes needed
  kComplete,    // *request read; *headLength bytes taken
  kTooLarge,    // 431
  kBad,         // 400
};

// Reads the head at the start of `bytes` (CRLF line ends; a bare LF is
// taken too, as RFC 9112 allows). Refuses what a careful server refuses:
// folded lines, blanks before a field's colon, control bytes, a version that
// is not HTTP/1.x, HTTP/1.1 without Host, a second Host.
HeadState ParseRequestHead(std::string_view bytes, ServeRequest* request, std::size_t* headLength);

enum class RouteKind { kNotFound, kIndex, kIcon, kFeed, kEpisode };
struct Route {
  RouteKind kind = RouteKind::kNotFound;
  std::size_t book = 0;  // index into the ids given
  int episode = 0;
};
// The route of a request target: exactly "/<token>/", "/<token>/icon.png",
// "/<token>/<id>/feed.xml" or "/<token>/<id>/<n>.m4a" with a followed book's
// id and n a decimal number without leading zeros; a query ("?...") is
// ignored. Anything else, including every percent-escape, "..", a backslash
// or a byte outside the plain characters, is kNotFound: nothing is decoded,
// so nothing can be smuggled through decoding. The token is compared in
// constant time.
Route RouteTarget(std::string_view target, std::string_view token,
                  const std::vector<std::string>& bookIds);

// What a Range header asks of a file of `size` bytes.
struct RangeAnswer {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  std::int64_t first = 0;  // kPart: the bytes first..last
  std::int64_t last = 0;
};
// Only "bytes" ranges (any case); others are ignored (200). The ranges are
// sorted and those overlapping or less than 80 bytes apart merged, as
// lighttpd does; one range left is a 206, several (lighttpd's multipart
// answer) are ignored (200), which RFC 9110 allows. No satisfiable range
// (past the end, malformed, numbers of 20 digits) is 416, as lighttpd answers.
RangeAnswer ChooseRange(std::string_view range, std::int64_t size);

// The file's validators.
std::string EntityTag(std::int64_t size, std::int64_t modified);  // "\"<size hex>-<time hex>\""

// Whether If-None-Match / If-Modified-Since make the answer 304 (for GET and
// HEAD); If-Modified-Since only counts without If-None-Match.
bool NotModified(const ServeRequest& request, std::string_view etag, std::int64_t modified);
// Whether If-Range lets the Range count: absent, the current strong ETag, or
// the Last-Modified date exactly.
bool IfRangeHolds(std::string_view ifRange, std::string_view etag, std::int64_t modified);

// The status line's reason.
const char* StatusReason(int status);

}  // namespace kestrin
