// The feed server's HTTP as pure functions: heads, routes, ranges and
// conditional answers. The Range rows are lighttpd 1.4.69's answers for the
// same requests (feed_server_test.py asks a running lighttpd too).
#include "feed/serve_http.h"

#include <gtest/gtest.h>

#include "web/retry_after.h"

namespace kestrin {
namespace {

// Each row is handed to ParseRequestHead as one buffer, and the target is compared only for
// complete heads. The bad rows cover a repeated Host, a blank before a colon, a folded line, an
// unknown version, a doubled space or extra token in the request line, a NUL in the target and a
// character not allowed in the method. The NUL row passes an explicit length of 28 so the string
// does not end at the NUL.
TEST(ServeHttp, HeadsAreReadStrictly) {
  struct Row {
    std::string bytes;
    HeadState state;
    const char* target;  // when complete
  };
  // Exactly kMaxRequestHead bytes, so a header line holding it pushes the head past the limit.
  // Given alone, the buffer reaches the limit without the blank line that ends a head. Both must
  // give kTooLarge rather than kIncomplete.
  const std::string big(kMaxRequestHead, 'a');
  const Row rows[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadState::kComplete, "/"},
      {"GET /x HTTP/1.1\nHost: a\n\n", HeadState::kComplete, "/x"},  // bare LF
      {"\r\nGET /y HTTP/1.1\r\nHost: a\r\n\r\n", HeadState::kComplete, "/y"},
      {"GET / HTTP/1.0\r\n\r\n", HeadState::kComplete, "/"},  // 1.0 needs no Host
      {"GET / HTTP/1.1\r\nHost: a\r\n", HeadState::kIncomplete, ""},
      {"GET / HTTP/1.1\r\n\r\n", HeadState::kBad, ""},  // 1.1 without Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HeadState::kBad, ""},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", HeadState::kBad, ""},  // a blank before the colon
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", HeadState::kBad, ""},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", HeadState::kBad, ""},
      {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", HeadState::kBad, ""},
      {"GET / HTTP/1.1 x\r\nHost: a\r\n\r\n", HeadState::kBad, ""},
      {std::string("GET /\0 HTTP/1.1\r\nHost: a\r\n\r\n", 28), HeadState::kBad, ""},
      {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", HeadState::kBad, ""},
      {"GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", HeadState::kTooLarge, ""},
      {big, HeadState::kTooLarge, ""},  // no end in sight
  };
  for (const Row& row : rows) {
    ServeRequest request;
    std::size_t length = 0;
    const HeadState state = ParseRequestHead(row.bytes, &request, &length);
    // Only the first 60 bytes go into a failure message, which keeps the rows of kMaxRequestHead
    // size readable.
    EXPECT_EQ(state, row.state) << row.bytes.substr(0, 60);
    if (state == HeadState::kComplete) {
      EXPECT_EQ(request.target, row.target) << row.bytes;
    }
  }
}

// A target is matched only against the 32-character token and the list of book ids, so any other
// spelling gives kNotFound. That includes dot segments, percent escapes, a backslash, an overlong
// UTF-8 dot, a token one character short or long, an absolute URI and an id not in the list.
// Episode numbers take no sign or leading zero, start at 1, and 99999999 is refused.
TEST(ServeHttp, RoutesComeFromTheListNeverFromThePath) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  // A book is reported by its place in this list, so the second id gives book 1.
  const std::vector<std::string> ids = {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"};
  const std::string t = "/" + token;
  struct Row {
    std::string target;
    RouteKind kind;
    std::size_t book;
    int episode;
  };
  const Row rows[] = {
      {t + "/", RouteKind::kIndex, 0, 0},
      {t + "/icon.png", RouteKind::kIcon, 0, 0},
      {t + "/bbbbbbbbbbbbbbbb/feed.xml", RouteKind::kFeed, 1, 0},
      {t + "/aaaaaaaaaaaaaaaa/12.m4a", RouteKind::kEpisode, 0, 12},
      {t + "/aaaaaaaaaaaaaaaa/12.m4a?x=1", RouteKind::kEpisode, 0, 12},  // a query is ignored
      {t, RouteKind::kNotFound, 0, 0},
      {t + "//", RouteKind::kNotFound, 0, 0},
      {t + "/aaaaaaaaaaaaaaaa/", RouteKind::kNotFound, 0, 0},  // no listing
      {t + "/aaaaaaaaaaaaaaaa/012.m4a", RouteKind::kNotFound, 0, 0},
      {t + "/aaaaaaaaaaaaaaaa/0.m4a", RouteKind::kNotFound, 0, 0},
      {t + "/aaaaaaaaaaaaaaaa/99999999.m4a", RouteKind::kNotFound, 0, 0},
      {t + "/aaaaaaaaaaaaaaaa/1.m4a.part", RouteKind::kNotFound, 0, 0},
      {t + "/aaaaaaaaaaaaaaaa/book.m4b", RouteKind::kNotFound, 0, 0},
      {t + "/aaaaaaaaaaaaaaaa/-1.m4a", RouteKind::kNotFound, 0, 0},
      {t + "/aaaaaaaaaaaaaaaa/+1.m4a", RouteKind::kNotFound, 0, 0},
      {t + "/cccccccccccccccc/feed.xml", RouteKind::kNotFound, 0, 0},  // not followed
      {t + "/aaaaaaaaaaaaaaaa/../bbbbbbbbbbbbbbbb/feed.xml", RouteKind::kNotFound, 0, 0},
      {t + "/../" + token + "/", RouteKind::kNotFound, 0, 0},
      {t + "/%2e%2e/icon.png", RouteKind::kNotFound, 0, 0},
      {t + "/icon%2epng", RouteKind::kNotFound, 0, 0},
      {t + "/aaaaaaaaaaaaaaaa\\1.m4a", RouteKind::kNotFound, 0, 0},
      {t + "/aaaaaaaaaaaaaaaa/1.m4a%00", RouteKind::kNotFound, 0, 0},
      {t + "/\xC0\xAE\xC0\xAE/icon.png", RouteKind::kNotFound, 0, 0},  // overlong "."
      {t + "/./icon.png", RouteKind::kNotFound, 0, 0},
      {"/" + token.substr(0, 31) + "/", RouteKind::kNotFound, 0, 0},
      {"/" + token + "0/", RouteKind::kNotFound, 0, 0},
      {"/x" + token + "/", RouteKind::kNotFound, 0, 0},
      {"/" + std::string(32, '0') + "/", RouteKind::kNotFound, 0, 0},
      {"http://host" + t + "/", RouteKind::kNotFound, 0, 0},  // absolute form: not served
      {"*", RouteKind::kNotFound, 0, 0},
      {"/", RouteKind::kNotFound, 0, 0},
  };
  for (const Row& row : rows) {
    const Route route = RouteTarget(row.target, token, ids);
    EXPECT_EQ(route.kind, row.kind) << row.target;
    // Book and episode are compared only when the kind matches and the route was found; kNotFound
    // rows leave them unchecked.
    if (route.kind == row.kind && row.kind != RouteKind::kNotFound) {
      EXPECT_EQ(route.book, row.book) << row.target;
      EXPECT_EQ(route.episode, row.episode) << row.target;
    }
  }
  // No token yet: nothing is served.
  EXPECT_EQ(RouteTarget("//", "", ids).kind, RouteKind::kNotFound);
}

// Worked for a 5195-byte file: "-100" asks for the last 100 bytes, 5195 - 100 = 5095 through 5194,
// and an end past the file is clamped to 5194. Ranges merge when the gap between them is small.
// 0-0 and 80-80 leave bytes 1 to 79, a gap of 79, and become 0-80. 0-0 and 81-81 leave a gap of 80
// and give kWhole. A 20-digit number exceeds int64 and makes the header unsatisfiable.
TEST(ServeHttp, RangesAsLighttpdAnswers) {
  using K = RangeAnswer;
  struct Row {
    const char* range;
    K::Kind kind;
    std::int64_t first, last;
  };
  // A file of 5195 bytes.
  const Row rows[] = {
      {"bytes=0-1", K::kPart, 0, 1},  // Apple's probe
      {"bytes=-100", K::kPart, 5095, 5194},
      {"bytes=10-99999999", K::kPart, 10, 5194},
      {"bytes=0-", K::kPart, 0, 5194},
      {"bytes=5194-", K::kPart, 5194, 5194},
      {"bytes=-99999", K::kPart, 0, 5194},
      {"bytes= 0-1", K::kPart, 0, 1},
      {"Bytes=0-1", K::kPart, 0, 1},
      {"bytes=0-1,5-6,9-", K::kPart, 0, 5194},  // merged
      {"bytes=5-6,0-1", K::kPart, 0, 6},
      {"bytes=0-0,80-80", K::kPart, 0, 80},  // 79 bytes apart: merged
      {"bytes=0-1,abc", K::kPart, 0, 1},     // a bad item among good ones is dropped
      {"bytes=0-1,9-5", K::kPart, 0, 1},
      {"bytes=,0-1", K::kPart, 0, 1},
      {"bytes=0-1,,2-3", K::kPart, 0, 3},
      {"bytes=0-0,81-81", K::kWhole, 0, 0},  // lighttpd: multipart; we ignore the Range
      {"bytes=0-0,-1", K::kWhole, 0, 0},
      {"items=0-1", K::kWhole, 0, 0},
      {"bytes=99999999-", K::kUnsatisfiable, 0, 0},
      {"bytes=5195-", K::kUnsatisfiable, 0, 0},
      {"bytes=abc", K::kUnsatisfiable, 0, 0},
      {"bytes=9-5", K::kUnsatisfiable, 0, 0},
      {"bytes=-0", K::kUnsatisfiable, 0, 0},
      {"bytes=--1", K::kUnsatisfiable, 0, 0},
      {"bytes=1-2-3", K::kUnsatisfiable, 0, 0},
      {"bytes=0-99999999999999999999", K::kUnsatisfiable, 0, 0},  // 20 digits
      {"bytes=99999999999999999999-", K::kUnsatisfiable, 0, 0},
      {"bytes=-99999999999999999999", K::kUnsatisfiable, 0, 0},
  };
  for (const Row& row : rows) {
    const RangeAnswer answer = ChooseRange(row.range, 5195);
    EXPECT_EQ(answer.kind, row.kind) << row.range;
    // Offsets are compared only for a partial answer; other kinds are checked by kind alone.
    if (row.kind == K::kPart) {
      EXPECT_EQ(answer.first, row.first) << row.range;
      EXPECT_EQ(answer.last, row.last) << row.range;
    }
  }
}

// The tag is built from the same size and time as the answer it guards, and the date is the
// HttpDate of that time. An If-Modified-Since at or after the modified time gives not-modified.
// One second before it does not, and neither does an unreadable date.
TEST(ServeHttp, ConditionalAnswers) {
  const std::int64_t modified = 1796000000;
  const std::string etag = EntityTag(5195, modified);
  const std::string date = HttpDate(modified);
  struct Row {
    const char* ifNoneMatch;
    std::string ifModifiedSince;
    bool notModified;
  };
  const Row rows[] = {
      {"", "", false},
      {etag.c_str(), "", true},
      {"*", "", true},
      {"\"x\", ", "", false},
      {"W/\"x\"", date, false},  // If-None-Match wins over the date
      {"", date, true},
      {"", HttpDate(modified + 1), true},
      {"", HttpDate(modified - 1), false},
      {"", "garbage", false},
  };
  for (const Row& row : rows) {
    ServeRequest request;
    request.ifNoneMatch = row.ifNoneMatch;
    request.ifModifiedSince = row.ifModifiedSince;
    EXPECT_EQ(NotModified(request, etag, modified), row.notModified)
        << row.ifNoneMatch << " | " << row.ifModifiedSince;
  }
  // A list matches when any member does, and here the weak form of the tag still counts. The
  // If-Range rows below refuse "W/" plus the same tag: If-None-Match compares weakly, If-Range
  // strongly.
  ServeRequest listed;
  listed.ifNoneMatch = "\"x\", W/" + etag;
  EXPECT_TRUE(NotModified(listed, etag, modified));

  struct IfRangeRow {
    std::string value;
    bool holds;
  };
  // An empty If-Range holds as if no condition were sent. The exact modified date holds, and one
  // second earlier does not.
  const IfRangeRow ifRange[] = {
      {"", true},         {etag, true}, {"W/" + etag, false},
      {"\"x\"", false},   {date, true}, {HttpDate(modified - 1), false},
      {"garbage", false},
  };
  for (const IfRangeRow& row : ifRange)
    EXPECT_EQ(IfRangeHolds(row.value, etag, modified), row.holds) << row.value;
}

}  // namespace
}  // namespace kestrin
