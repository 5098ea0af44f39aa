/*
 * Handles the feed server's HTTP as functions over bytes and strings, with no socket or file
 * access. ParseRequestHead turns the buffered head into a ServeRequest. RouteTarget maps that
 * request's target onto the index, the icon, a book's feed or an episode. ChooseRange, NotModified
 * and IfRangeHolds use the parsed Range and conditional fields, together with the validators
 * EntityTag makes, to choose between 200, 206, 304 and 416. StatusReason supplies the reason
 * phrase for the status line.
 */
#include "feed/serve_http.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "feed/feed_settings.h"
#include "web/retry_after.h"

namespace kestrin {
namespace {

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // Each byte is cast to unsigned char before tolower, which tolower requires for bytes of 0x80
  // and up.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only spaces and tabs are trimmed, the optional whitespace around HTTP field values.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal number of at most 18 digits (no overflow); false otherwise.
bool ReadDecimal(std::string_view text, std::int64_t* value) {
  // Eighteen digits stay below 10^18, under the int64 maximum, so the loop cannot overflow. A
  // longer number is refused, even one padded with zeros.
  if (text.empty() || text.size() > 18) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

HeadState ParseRequestHead(std::string_view bytes, ServeRequest* request, std::size_t* headLength) {
  // The end of the head: an empty line.
  std::size_t end = std::string_view::npos;
  std::size_t endLength = 0;
  // The scan stops at kMaxRequestHead, so a head with no blank line is never searched past the
  // limit.
  for (std::size_t i = 0; i < bytes.size() && i < kMaxRequestHead; ++i) {
    if (bytes[i] != '\n') continue;
    // The blank line is found as LF LF or LF CR LF. end marks the first LF, which belongs to the
    // last field line.
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      end = i;
      endLength = 2;
      break;
    }
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
      end = i;
      endLength = 3;
      break;
    }
  }
  if (end == std::string_view::npos) {
    // With no end found, a buffer already at the limit can never become valid, while a shorter one
    // may still be waiting for bytes.
    return bytes.size() >= kMaxRequestHead ? HeadState::kTooLarge : HeadState::kIncomplete;
  }
  // The terminator can reach past the limit: an end at 8190 followed by CR LF makes 8193 bytes,
  // one too many.
  if (end + endLength > kMaxRequestHead) return HeadState::kTooLarge;
  *headLength = end + endLength;
  ServeRequest parsed;
  // Keeping the byte at end (the last LF) means every line, including the last, ends in '\n' for
  // find below.
  std::string_view head = bytes.substr(0, end + 1);
  bool first = true;
  while (!head.empty()) {
    std::size_t lineEnd = head.find('\n');
    std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (char c : line) {
      const unsigned char u = static_cast<unsigned char>(c);
      // Tab is the only control byte allowed. A stray CR inside a line, a NUL or a DEL makes the
      // head bad.
      if ((u < 0x20 && c != '\t') || u == 0x7F) return HeadState::kBad;
    }
    if (first) {
      first = false;
      // RFC 9112 allows a few empty lines before the request line.
      if (line.empty()) {
        // first stays true, so a head made only of empty lines reaches the check after the loop
        // and returns kBad.
        first = true;
        continue;
      }
      const std::size_t a = line.find(' ');
      const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      // The request line needs exactly two spaces, splitting it into method, target and version. A
      // doubled space or a third space is refused.
      if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos)
        return HeadState::kBad;
      parsed.method = std::string(line.substr(0, a));
      parsed.target = std::string(line.substr(a + 1, b - a - 1));
      const std::string_view version = line.substr(b + 1);
      if (parsed.method.empty() || parsed.target.empty()) return HeadState::kBad;
      for (char c : parsed.method) {
        if (!IsTokenChar(static_cast<unsigned char>(c))) return HeadState::kBad;
      }
      if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' ||
          version[7] > '9')
        return HeadState::kBad;
      parsed.minorVersion = version[7] - '0';
      // HTTP/1.0 starts as close; a Connection field further down can change that.
      parsed.close = parsed.minorVersion == 0;
      continue;
    }
    if (line.empty()) continue;
    // Folded lines are refused (RFC 9112 5.2), and so are blanks before the colon.
    if (line[0] == ' ' || line[0] == '\t') return HeadState::kBad;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return HeadState::kBad;
    const std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!IsTokenChar(static_cast<unsigned char>(c))) return HeadState::kBad;
    }
    // Field names compare without case. A repeated field other than Host keeps its last value.
    const std::string key = Lower(name);
    const std::string value(Trim(line.substr(colon + 1)));
    if (key == "host") {
      parsed.host = value;
      // Every Host line is counted, so a duplicate can be refused after the loop.
      ++parsed.hostCount;
    } else if (key == "range") {
      parsed.range = value;
    } else if (key == "if-range") {
      parsed.ifRange = value;
    } else if (key == "if-none-match") {
      parsed.ifNoneMatch = value;
    } else if (key == "if-modified-since") {
      parsed.ifModifiedSince = value;
    } else if (key == "connection") {
      const std::string v = Lower(value);
      // Matching is by substring. On HTTP/1.1 any value containing close closes. On HTTP/1.0 a
      // value containing keep-alive keeps the connection open, even if close is also named.
      if (v.find("close") != std::string::npos) parsed.close = true;
      if (parsed.minorVersion == 0 && v.find("keep-alive") != std::string::npos)
        parsed.close = false;
    } else if (key == "content-length") {
      // Any Content-Length other than the exact text 0 counts as a body, malformed values
      // included.
      if (value != "0") parsed.hasBody = true;
    } else if (key == "transfer-encoding") {
      parsed.hasBody = true;
    }
  }
  if (first) return HeadState::kBad;
  // HTTP/1.1 and later minor versions need exactly one Host; HTTP/1.0 may send none, but never
  // two.
  if (parsed.hostCount > 1 || (parsed.minorVersion >= 1 && parsed.hostCount == 0))
    return HeadState::kBad;
  *request = std::move(parsed);
  return HeadState::kComplete;
}

Route RouteTarget(std::string_view target, std::string_view token,
                  const std::vector<std::string>& bookIds) {
  Route none;
  // The query is cut before any check, so "/t/?x" routes as the index.
  if (const std::size_t query = target.find('?'); query != std::string_view::npos)
    target = target.substr(0, query);
  if (target.empty() || target[0] != '/') return none;
  // Plain characters only: no '%' (so no escape of any kind), no '\\'.
  for (char c : target) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' ||
          c == '_'))
      return none;
  }
  std::vector<std::string_view> parts;
  // Splitting keeps empty parts: "/t/" gives "t" and "", and "/t//x" gives three parts, the middle
  // one empty.
  for (std::string_view rest = target.substr(1);;) {
    const std::size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A wrong token returns the same empty route as an unknown path.
  if (parts.size() < 2 || !TokenMatches(parts[0], token)) return none;
  Route route;
  if (parts.size() == 2) {
    // Any other second part leaves kind at its default, kNotFound.
    if (parts[1].empty())
      route.kind = RouteKind::kIndex;
    else if (parts[1] == "icon.png")
      route.kind = RouteKind::kIcon;
    return route;
  }
  if (parts.size() != 3) return none;
  // The id must equal a followed book's id exactly, and the route carries its index rather than
  // the text.
  const auto book = std::find(bookIds.begin(), bookIds.end(), parts[1]);
  if (book == bookIds.end()) return none;
  route.book = static_cast<std::size_t>(book - bookIds.begin());
  if (parts[2] == "feed.xml") {
    route.kind = RouteKind::kFeed;
    return route;
  }
  const std::string_view name = parts[2];
  if (name.size() < 5 || name.substr(name.size() - 4) != ".m4a") return none;
  const std::string_view number = name.substr(0, name.size() - 4);
  std::int64_t n = 0;
  // At most seven digits with no leading zero, so n fits an int: "12.m4a" gives 12, while
  // "012.m4a" and "0.m4a" are refused.
  if (number.size() > 7 || number[0] == '0' || !ReadDecimal(number, &n) || n < 1) return none;
  route.kind = RouteKind::kEpisode;
  route.episode = static_cast<int>(n);
  return route;
}

RangeAnswer ChooseRange(std::string_view range, std::int64_t size) {
  RangeAnswer whole;
  const std::size_t equals = range.find('=');
  // The unit is trimmed and compared without case.
  if (equals == std::string_view::npos || Lower(Trim(range.substr(0, equals))) != "bytes")
    return whole;  // another unit: ignored
  struct Span {
    std::int64_t first, last;
  };
  std::vector<Span> spans;
  std::string_view list = range.substr(equals + 1);
  bool any = false;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    // An item without a dash, or one whose numbers fail ReadDecimal, adds no span.
    if (!item.empty()) {
      any = true;
      const std::size_t dash = item.find('-');
      if (dash != std::string_view::npos) {
        const std::string_view a = Trim(item.substr(0, dash));
        const std::string_view b = Trim(item.substr(dash + 1));
        std::int64_t first = 0, last = 0;
        if (a.empty()) {
          // A suffix: the last b bytes.
          if (ReadDecimal(b, &last) && last > 0 && size > 0)
            spans.push_back({std::max<std::int64_t>(0, size - last), size - 1});
        } else if (ReadDecimal(a, &first)) {
          if (b.empty()) {
            // With size 1000, "500-" gives 500..999; a first byte at or past the end is dropped.
            if (first < size) spans.push_back({first, size - 1});
          } else if (ReadDecimal(b, &last) && last >= first && first < size) {
            // last is clipped to the end: "0-5000" on 1000 bytes gives 0..999.
            spans.push_back({first, std::min(last, size - 1)});
          }
        }
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (!any && spans.empty()) return {RangeAnswer::kUnsatisfiable, 0, 0};
  if (spans.empty()) return {RangeAnswer::kUnsatisfiable, 0, 0};
  // Sorting by first byte lets one pass merge every span into the one before it.
  std::sort(spans.begin(), spans.end(),
            [](const Span& x, const Span& y) { return x.first < y.first; });
  std::vector<Span> merged{spans[0]};
  for (std::size_t i = 1; i < spans.size(); ++i) {
    // Less than 80 bytes apart: cheaper sent than a part's own header.
    if (spans[i].first < merged.back().last + 1 + 80) {
      merged.back().last = std::max(merged.back().last, spans[i].last);
    } else {
      merged.push_back(spans[i]);
    }
  }
  if (merged.size() > 1) return whole;
  return {RangeAnswer::kPart, merged[0].first, merged[0].last};
}

std::string EntityTag(std::int64_t size, std::int64_t modified) {
  // 48 bytes hold two quotes, two 16-digit hex numbers, a dash and the terminator, so the tag is
  // never cut. A change in either size or time changes the tag.
  char text[48];
  std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(modified));
  return text;
}

bool NotModified(const ServeRequest& request, std::string_view etag, std::int64_t modified) {
  if (!request.ifNoneMatch.empty()) {
    // A weak comparison (RFC 9110 13.1.2): W/ is ignored.
    std::string_view list = request.ifNoneMatch;
    while (true) {
      const std::size_t comma = list.find(',');
      std::string_view item = Trim(list.substr(0, comma));
      // "*" matches any existing file.
      if (item == "*") return true;
      // Only the request's tags lose their W/ prefix, so a weak tag the client holds matches the
      // strong tag EntityTag makes.
      if (item.substr(0, 2) == "W/") item.remove_prefix(2);
      if (item == etag) return true;
      if (comma == std::string_view::npos) return false;
      list.remove_prefix(comma + 1);
    }
  }
  if (!request.ifModifiedSince.empty()) {
    const std::optional<std::int64_t> since = HttpDateSeconds(request.ifModifiedSince);
    // Reached only without If-None-Match. A date that does not parse never gives 304, and a file
    // no newer than the client's date does.
    return since && modified <= *since;
  }
  return false;
}

bool IfRangeHolds(std::string_view ifRange, std::string_view etag, std::int64_t modified) {
  const std::string_view value = Trim(ifRange);
  // An empty If-Range lets the Range count.
  if (value.empty()) return true;
  if (value[0] == '"') return value == etag;  // strong comparison only
  // A weak tag never satisfies If-Range.
  if (value.substr(0, 2) == "W/") return false;
  const std::optional<std::int64_t> date = HttpDateSeconds(value);
  // A date must equal the modification time to the second.
  return date && *date == modified;
}

const char* StatusReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
  }
  // Any other status gets this generic reason.
  return "Error";
}

}  // namespace kestrin
