// DownloadUrl and DownloadUrlTo against the in-process loopback server.
#include "web/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/stop_signal.h"
#include "tests/support/http_test_support.h"
#include "tools/loopback/loopback_server.h"

namespace kestrin {
namespace {

using loopback::CannedReply;
using loopback::Fault;
using loopback::LoopbackServer;
using Clock = std::chrono::steady_clock;

// Collects the body and checks it against the pattern as it streams in.
struct PatternSink {
  // Offset in the pattern of the next byte expected, so each chunk is checked where it belongs in
  // the body. Once any chunk mismatches, matches stays false.
  std::int64_t received = 0;
  bool matches = true;
  DownloadSink Sink() {
    // Always accepts, so a download never ends because of this sink.
    return [this](const std::uint8_t* data, std::size_t size) {
      matches = matches && loopback::MatchesPattern(data, size, received);
      received += static_cast<std::int64_t>(size);
      return true;
    };
  }
};

// `size` bytes of the pattern from `offset`, as text for a raw reply.
std::string Pattern(std::int64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  // FillPattern starts at `offset`, so the text equals the body bytes from that position.
  loopback::FillPattern(offset, bytes.data(), size);
  return bytes;
}

// A chunked reply written out by hand: a first chunk of 16 pattern bytes,
// then `rest` as it is. The connection closes after it.
CannedReply Chunked(const std::string& rest) {
  CannedReply reply;
  // The chunk size "10" is hexadecimal: 0x10 = 16, which matches the 16 pattern bytes that follow.
  reply.rawHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + Pattern(0, 16) +
                  "\r\n" + rest;
  return reply;
}

class DownloadTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp skips the test body when the loopback server could not start.
  void SetUp() override { ASSERT_TRUE(server_.Started()); }
  Text Url(const std::string& path) const { return server_.Url(path); }
  LoopbackServer server_;
};

TEST_F(DownloadTest, RequestOnTheWire) {
  server_.SetReply("/a.m4a", CannedReply::Pattern(10));
  PatternSink body;
  DownloadUrlTo(Url("/a.m4a"), body.Sink());
  const std::string host = server_.HostPort();
  loopback::RecordedRequest got = server_.LastRequest();
  // Outside WinInet nothing else touches the request, so the whole of it must match byte for byte,
  // down to the closing blank line.
  if (kWinInet) {
    // WinInet may add lines of its own; these are ours, in this order.
    EXPECT_EQ(got.raw.substr(0, got.raw.find("\r\n")), "GET /a.m4a HTTP/1.0");
    std::vector<std::string> ours;
    // rfind with position 0 is a starts-with test on each header line.
    for (const std::string& line : got.HeaderLines())
      if (line.rfind("User-Agent:", 0) == 0 || line.rfind("Accept:", 0) == 0 ||
          line.rfind("Host:", 0) == 0)
        ours.push_back(line);
    EXPECT_EQ(ours,
              (std::vector<std::string>{
                  "Host: " + host, "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)",
                  "Accept: */*"}))
        << got.raw;
  } else {
    EXPECT_EQ(got.raw, "GET /a.m4a HTTP/1.0\r\nHost: " + host +
                           "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
                           "Accept: */*\r\n\r\n");
  }
}

TEST_F(DownloadTest, OutcomesAndWholeBodies) {
  // 3 * 1048576 + 5 = 3145733 bytes, a body well past a single read.
  const std::int64_t kSize = 3 * 1024 * 1024 + 5;
  server_.SetReply("/ok", CannedReply::Pattern(kSize));
  server_.SetReply("/moved", CannedReply::Redirect(302, "/ok"));
  CannedReply missing = CannedReply::Pattern(700);
  missing.status = 404;
  server_.SetReply("/missing", missing);
  server_.SetReply("/empty", CannedReply::Pattern(0));
  CannedReply cut = CannedReply::Pattern(10000);
  // The server announces 10000 bytes but sends 4000 and closes, so the row expects kFailed with
  // 4000 received.
  cut.fault = Fault::kShortBody;
  cut.faultAt = 4000;
  server_.SetReply("/cut", cut);
  CannedReply stall = CannedReply::Pattern(10000);
  // After 3000 bytes the server goes quiet; kShortTimeouts lets the idle time-out end the row
  // quickly.
  stall.fault = Fault::kStallBody;
  stall.faultAt = 3000;
  server_.SetReply("/stall", stall);
  CannedReply unannounced = CannedReply::Pattern(5000);
  unannounced.contentLength = false;  // ends when the server closes
  server_.SetReply("/unannounced", unannounced);
  // Redirects to itself, so following never ends; the row expects kFailed with the last status,
  // 302.
  server_.SetReply("/loop", CannedReply::Redirect(302, "/loop"));
  // A redirect to a non-HTTP scheme must not be followed; nothing is received.
  server_.SetReply("/tofile", CannedReply::Redirect(302, "file:///etc/passwd"));
  // Registered in encoded form while the row asks for "/a b.m4a", so that row gets the body only
  // if the space goes out as %20.
  server_.SetReply("/a%20b.m4a", CannedReply::Pattern(900));
  // A length no file has: libcurl takes it as none and any body would do.
  CannedReply lying = CannedReply::Pattern(5);
  // A raw head overrides the canned status and headers; only 5 body bytes follow before the close.
  lying.rawHead =
      "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\nConnection: close\r\n\r\n";
  server_.SetReply("/lying", lying);
  // Never asked for (no Range is sent): a part of the file by its own account.
  CannedReply partial = CannedReply::Pattern(100);
  partial.status = 206;
  partial.headers = {"Content-Range: bytes 0-99/40000"};
  server_.SetReply("/partial", partial);
  CannedReply transformed = CannedReply::Pattern(800);
  transformed.status = 203;  // the whole file, through a transforming proxy
  server_.SetReply("/transformed", transformed);
  CannedReply created = CannedReply::Pattern(800);
  created.status = 201;
  server_.SetReply("/created", created);
  // No server answers on this port, so the connect fails before any HTTP status exists and the row
  // expects 0.
  const int gonePort = ClosedPort();

  // Broken responses, sent as raw bytes. No status line: WinInet would take
  // the bytes for an HTTP/0.9 body of status 200.
  CannedReply garbageFirst;
  // The first line is not a status line, so no status is known (0) and none of the 16 bytes may
  // reach the sink.
  garbageFirst.rawHead =
      "GARBAGE\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + Pattern(0, 16);
  server_.SetReply("/garbage-first", garbageFirst);
  CannedReply garbageStatus;
  garbageStatus.rawHead = "FOO BAR BAZ\r\nContent-Length: 5\r\n\r\nhello";
  server_.SetReply("/garbage-status", garbageStatus);
  // Chunked bodies that never reach their zero-size chunk: 16 bytes arrive
  // whole, then the framing breaks.
  server_.SetReply("/chunk-zzz", Chunked("ZZZ\r\n" + Pattern(16, 16) + "\r\n0\r\n\r\n"));
  server_.SetReply("/chunk-overflow",
                   Chunked("100000000000000000000000\r\n" + Pattern(16, 64) + "\r\n0\r\n\r\n"));
  // Announces 0x1000 = 4096 bytes, but sends 100 and closes: 16 + 100 = 116 bytes arrive.
  server_.SetReply("/chunk-cut", Chunked("1000\r\n" + Pattern(16, 100)));  // then the close

  struct Row {
    const char* name;
    Text url;
    DownloadStatus status;
    int httpStatus;
    // Also compared with body.received, so the outcome and the sink must agree.
    std::int64_t received;  // also the bytes DownloadUrl gives
    // Compared only when bytes arrived; -1 stands for a length the reply never gave.
    std::int64_t announced = -1;
    // WinInet gives no sign that a chunked body broke off (a known limit):
    // there the body is taken as whole, so many bytes of it. Checked as
    // such, so that a change in WinInet's answer fails the row; -1: none.
    std::int64_t winInetTakesWhole = -1;
  };
  const Row rows[] = {
      {.name = "200",
       .url = Url("/ok"),
       .status = DownloadStatus::kOk,
       .httpStatus = 200,
       .received = kSize,
       .announced = kSize},
      {.name = "redirect followed",
       .url = Url("/moved"),
       .status = DownloadStatus::kOk,
       .httpStatus = 200,
       .received = kSize,
       .announced = kSize},
      {.name = "length unannounced",
       .url = Url("/unannounced"),
       .status = DownloadStatus::kOk,
       .httpStatus = 200,
       .received = 5000},
      // DownloadUrl still gives an error page's body.
      {.name = "404",
       .url = Url("/missing"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 404,
       .received = 700,
       .announced = 700},
      {.name = "empty body",
       .url = Url("/empty"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 200,
       .received = 0,
       .announced = 0},
      {.name = "cut short",
       .url = Url("/cut"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 200,
       .received = 4000,
       .announced = 10000},
      {.name = "stalled past the idle time-out",
       .url = Url("/stall"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 200,
       .received = 3000,
       .announced = 10000},
      {.name = "redirect loop",
       .url = Url("/loop"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 302,
       .received = 0},
      {.name = "redirect to file:",
       .url = Url("/tofile"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 302,
       .received = 0},
      {.name = "nobody listening",
       .url = "http://127.0.0.1:" + std::to_string(gonePort) + "/x",
       .status = DownloadStatus::kFailed,
       .httpStatus = 0,
       .received = 0},
      {.name = "not http",
       .url = "ftp://127.0.0.1/x",
       .status = DownloadStatus::kFailed,
       .httpStatus = 0,
       .received = 0},
      {.name = "a space in the path",
       .url = Url("/a b.m4a"),
       .status = DownloadStatus::kOk,
       .httpStatus = 200,
       .received = 900,
       .announced = 900},
      {.name = "Content-Length too large to be one",
       .url = Url("/lying"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 200,
       .received = 5},
      {.name = "206 never asked for",
       .url = Url("/partial"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 206,
       .received = 100,
       .announced = 100},
      {.name = "203 from a proxy",
       .url = Url("/transformed"),
       .status = DownloadStatus::kOk,
       .httpStatus = 203,
       .received = 800,
       .announced = 800},
      {.name = "201 is no file",
       .url = Url("/created"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 201,
       .received = 800,
       .announced = 800},
      // Never sent: the CR LF would make a header line of its own.
      {.name = "CR LF in the URL",
       .url = Url("/ok\r\nX-Evil: 1"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 0,
       .received = 0},
      {.name = "no scheme",
       .url = server_.HostPort() + "/ok",
       .status = DownloadStatus::kFailed,
       .httpStatus = 0,
       .received = 0},
      {.name = "garbage before the status line",
       .url = Url("/garbage-first"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 0,
       .received = 0},
      {.name = "garbage status line",
       .url = Url("/garbage-status"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 0,
       .received = 0},
      {.name = "chunk size ZZZ",
       .url = Url("/chunk-zzz"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 200,
       .received = 16,
       .winInetTakesWhole = 16},
      {.name = "chunk size of 24 digits",
       .url = Url("/chunk-overflow"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 200,
       .received = 16,
       .winInetTakesWhole = 16},
      {.name = "chunked body cut inside a chunk",
       .url = Url("/chunk-cut"),
       .status = DownloadStatus::kFailed,
       .httpStatus = 200,
       .received = 116,
       .winInetTakesWhole = 116},
  };
  // Counts the rows that took the WinInet path, for the summary printed at the end.
  int knownLimits = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PatternSink body;
    // An empty progress callback; kShortTimeouts keeps the stall row from waiting a full minute.
    DownloadOutcome outcome = DownloadUrlTo(row.url, body.Sink(), {}, kShortTimeouts);
    // On WinInet these rows expect kOk and the bytes that arrived before the framing broke.
    // DownloadUrl must give the same count. The printf keeps each such row visible in the log.
    if (kWinInet && row.winInetTakesWhole >= 0) {
      ++knownLimits;
      std::printf("known limit (WinInet): %s: %s, %lld bytes\n", row.name,
                  outcome.status == DownloadStatus::kOk ? "taken as whole" : "failed",
                  static_cast<long long>(outcome.received));
      EXPECT_EQ(outcome.status, DownloadStatus::kOk) << "WinInet's answer changed";
      EXPECT_EQ(outcome.httpStatus, row.httpStatus);
      EXPECT_EQ(outcome.received, row.winInetTakesWhole) << "WinInet's answer changed";
      EXPECT_TRUE(body.matches);
      EXPECT_EQ(static_cast<std::int64_t>(DownloadUrl(row.url, kShortTimeouts).size()),
                row.winInetTakesWhole);
      continue;
    }
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.httpStatus, row.httpStatus);
    EXPECT_EQ(outcome.received, row.received);
    EXPECT_EQ(body.received, row.received);
    EXPECT_TRUE(body.matches);
    // A connection refused or an unparsed head gives no length, so announced is checked only once
    // a body came.
    if (row.received > 0) {
      EXPECT_EQ(outcome.announced, row.announced);
    }

    // A second request through DownloadUrl must give the same bytes the sink got, including the
    // 404 error page and the parts of failed bodies.
    ByteSet whole = DownloadUrl(row.url, kShortTimeouts);
    EXPECT_EQ(static_cast<std::int64_t>(whole.size()), row.received);
    EXPECT_TRUE(loopback::MatchesPattern(whole.data(), whole.size()));
  }
  if (kWinInet) std::printf("%d known limits (WinInet)\n", knownLimits);
}

// Range and If-Range are sent only when bytes are held and a validator is known. Asking for the
// rest without If-Range could append bytes of a changed file.
TEST(DownloadRequestTest, TheRestIsAskedForOnlyWithAValidator) {
  struct Row {
    const char* note;
    ResumeFrom from;
    std::string headers;
  };
  const Row rows[] = {
      {"nothing held", {0, "\"t1\""}, "Accept: */*"},
      {"held, with an ETag",
       {4000, "\"t1\""},
       "Accept: */*\r\nRange: bytes=4000-\r\nIf-Range: \"t1\""},
      {"held, with a date",
       {1, "Sat, 12 Dec 2026 10:00:00 GMT"},
       "Accept: */*\r\nRange: bytes=1-\r\nIf-Range: Sat, 12 Dec 2026 10:00:00 GMT"},
      {"held, but no validator: the whole file", {4000, ""}, "Accept: */*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    HttpRequest request = DownloadRequest("http://h/a.m4a", row.from);
    EXPECT_EQ(request.headers, row.headers);
    // Resumed requests stay HTTP/1.0 and keep the same URL.
    EXPECT_TRUE(request.http10);
    EXPECT_EQ(request.url, "http://h/a.m4a");
  }
}

// A resumed download against canned answers: what is appended, what starts
// afresh, and what is refused before a byte reaches the file.
TEST_F(DownloadTest, ResumedDownloads) {
  // 10000 bytes in all with 4000 held, so a correct resume asks for bytes=4000- and takes 6000.
  const std::int64_t kWhole = 10000, kHeld = 4000;
  // A 206 carrying ETag "t1". Its generator shifts the pattern by `first`, so body byte 0 is file
  // byte `first`, as a real partial reply would be.
  auto rest = [&](std::int64_t first, std::int64_t bytes, const std::string& range) {
    CannedReply reply = CannedReply::Pattern(bytes);
    reply.status = 206;
    reply.headers = {"ETag: \"t1\"", "Content-Range: " + range};
    reply.generator = [first](std::int64_t offset, char* out, std::size_t count) {
      loopback::FillPattern(first + offset, out, count);
    };
    return reply;
  };
  server_.SetReply("/rest", rest(kHeld, kWhole - kHeld, "bytes 4000-9999/10000"));
  // One byte short of the 6000 that Content-Range promises: kFailed, yet the 5999 bytes already
  // reached the sink and resumed stays true.
  server_.SetReply("/short-rest", rest(kHeld, kWhole - kHeld - 1, "bytes 4000-9999/10000"));
  // A 206 starting at 0, not 4000, is refused before onStart runs, so the validator stays "-" and
  // no byte reaches the sink.
  server_.SetReply("/wrong-start", rest(0, kWhole, "bytes 0-9999/10000"));
  CannedReply whole = CannedReply::Pattern(kWhole);
  // A 200 answer means the range was not honoured. The whole file comes afresh, and the validator
  // onStart gets is this Last-Modified value.
  whole.headers = {"Last-Modified: Sat, 12 Dec 2026 10:00:00 GMT"};
  server_.SetReply("/whole", whole);
  CannedReply refused = CannedReply::Pattern(10);
  // A 416 is not resumed and gives no validator, though its 10 body bytes still reach the sink.
  refused.status = 416;
  server_.SetReply("/refused", refused);

  struct Row {
    const char* path;
    DownloadStatus status;
    bool resumed;
    std::int64_t received;  // bytes that reached the sink
    std::string validator;  // as onStart got it; "-" when it was not called
  };
  const Row rows[] = {
      {.path = "/rest",
       .status = DownloadStatus::kOk,
       .resumed = true,
       .received = kWhole - kHeld,
       .validator = "\"t1\""},
      {.path = "/short-rest",
       .status = DownloadStatus::kFailed,
       .resumed = true,
       .received = kWhole - kHeld - 1,
       .validator = "\"t1\""},
      // The file changed (or the server ignores ranges): all of it, afresh.
      {.path = "/whole",
       .status = DownloadStatus::kOk,
       .resumed = false,
       .received = kWhole,
       .validator = "Sat, 12 Dec 2026 10:00:00 GMT"},
      // Not the part asked for: appending it would spoil the file.
      {.path = "/wrong-start",
       .status = DownloadStatus::kFailed,
       .resumed = false,
       .received = 0,
       .validator = "-"},
      {.path = "/refused",
       .status = DownloadStatus::kFailed,
       .resumed = false,
       .received = 10,
       .validator = ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // "-" tells a row where onStart never ran from one where it ran with an empty validator.
    std::string validator = "-";
    bool resumedAtStart = false;
    std::int64_t received = 0, first = -1;
    bool matches = true;
    DownloadOutcome outcome = DownloadUrlFrom(
        Url(row.path), ResumeFrom{kHeld, "\"t1\""},
        [&](bool resumed, const Text& v) {
          resumedAtStart = resumed;
          // Sets where the sink's pattern check starts: file offset 4000 when appending, 0 when
          // starting afresh.
          first = resumed ? kHeld : 0;
          validator = v;
          return true;
        },
        [&](const std::uint8_t* data, std::size_t size) {
          // Only the kOk rows have their bytes checked against the file offset.
          if (row.status == DownloadStatus::kOk)
            matches = matches && loopback::MatchesPattern(data, size, first + received);
          received += static_cast<std::int64_t>(size);
          return true;
        });
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.resumed, row.resumed);
    EXPECT_EQ(resumedAtStart, row.resumed);
    EXPECT_EQ(received, row.received);
    EXPECT_EQ(validator, row.validator);
    EXPECT_TRUE(matches);
    loopback::RecordedRequest got = server_.LastRequest();
    // Every row sends the same two lines, whatever the reply turns out to be.
    EXPECT_EQ(got.Header("Range").value_or(""), "bytes=4000-");
    EXPECT_EQ(got.Header("If-Range").value_or(""), "\"t1\"");
  }
  if (!kWinInet) {
    // Our two lines go last, after the ones every download sends.
    const std::string raw = server_.LastRequest().raw;
    // Everything from Accept: on must match exactly, so Range and If-Range follow Accept and end
    // the request.
    EXPECT_EQ(raw.substr(raw.find("Accept:")),
              "Accept: */*\r\nRange: bytes=4000-\r\nIf-Range: \"t1\"\r\n\r\n");
  }
}

TEST_F(DownloadTest, SinkRefusalAndProgress) {
  // 2 * 1048576 = 2097152 bytes, far more than the sink will take.
  const std::int64_t kSize = 2 * 1024 * 1024;
  server_.SetReply("/big", CannedReply::Pattern(kSize));
  std::int64_t taken = 0;
  DownloadOutcome refused = DownloadUrlTo(Url("/big"), [&](const std::uint8_t*, std::size_t size) {
    // The refusal comes on the first call after 100000 bytes, so taken counts only the accepted
    // chunks. received must equal it: refused bytes are not counted.
    if (taken >= 100000) return false;  // as a full disk would
    taken += static_cast<std::int64_t>(size);
    return true;
  });
  EXPECT_EQ(refused.status, DownloadStatus::kSinkFailed);
  EXPECT_EQ(refused.received, taken);
  EXPECT_LT(refused.received, kSize);

  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  PatternSink body;
  DownloadOutcome outcome = DownloadUrlTo(
      Url("/big"), body.Sink(),
      [&](std::int64_t received, std::int64_t total) { calls.emplace_back(received, total); });
  EXPECT_EQ(outcome.status, DownloadStatus::kOk);
  ASSERT_FALSE(calls.empty());
  // Received must strictly grow between calls, and the last call must report the whole body
  // against its announced length.
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back(), std::make_pair(kSize, kSize));
}

TEST_F(DownloadTest, CookiesKeptByTheHttpLayer) {
  server_.SetReply("/dl/set", CannedReply::Html(200, "x", {"Set-Cookie: dl=1; Path=/dl"}));
  server_.SetReply("/dl/echo", CannedReply::Html(200, "y"));
  // The test passes no cookie itself, so a Cookie header on the second request can only come from
  // the first reply's Set-Cookie, kept and sent back for the /dl path.
  DownloadUrl(Url("/dl/set"));
  DownloadUrl(Url("/dl/echo"));
  EXPECT_EQ(server_.LastRequest().Header("Cookie").value_or("(none)"), "dl=1");
}

TEST_F(DownloadTest, StopAbandonsTheTransfer) {
  // The real 60 s time-outs: only the stop can end it.
  CannedReply stall = CannedReply::Pattern(1 << 20);
  stall.fault = Fault::kStallBody;
  // The server sends 300000 of 1048576 bytes, then waits with the socket open.
  stall.faultAt = 300000;
  server_.SetReply("/stall", stall);
  StopSignal signal;
  // Installs the signal for this thread, where DownloadUrlTo runs; the stopper thread only
  // requests the stop.
  ScopedStopSignal scope(&signal);
  std::thread stopper([&] {
    // Waits for the first request (limit 5000), then 200 ms more, so the stop lands while the body
    // is stalled.
    server_.WaitForRequests(1, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    signal.RequestStop();
  });
  auto start = Clock::now();
  PatternSink body;
  DownloadOutcome outcome = DownloadUrlTo(Url("/stall"), body.Sink());
  auto elapsed = Clock::now() - start;
  stopper.join();
  EXPECT_EQ(outcome.status, DownloadStatus::kStopped);
  EXPECT_TRUE(body.matches);
  // No more than the server sent before stalling.
  EXPECT_LE(body.received, 300000);
  // Within half a second of the stop; generous slack for a loaded machine.
  EXPECT_LT(elapsed, std::chrono::seconds(3));

  // Already stopped: nothing is requested, and DownloadUrl gives nothing.
  std::size_t before = server_.RequestCount();
  // The scope is still active and the signal still set, so the call returns kStopped without
  // connecting.
  EXPECT_EQ(DownloadUrlTo(Url("/stall"), body.Sink()).status, DownloadStatus::kStopped);
  EXPECT_TRUE(DownloadUrl(Url("/stall")).empty());
  EXPECT_EQ(server_.RequestCount(), before);
}

TEST(DownloadRequest, TheSameForEveryUrl) {
  // With no ResumeFrom there are no range lines.
  const HttpRequest r = DownloadRequest("http://h/a b.m4a");
  EXPECT_EQ(r.url, "http://h/a b.m4a");  // spaces are the engine's to send as "%20"
  EXPECT_EQ(r.verb, "GET");
  EXPECT_TRUE(r.http10);
  EXPECT_EQ(r.agent, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
  EXPECT_EQ(r.headers, "Accept: */*");
  EXPECT_EQ(r.flags, kFlagReload | kFlagNoCacheWrite);  // cookies kept, redirects followed
  EXPECT_TRUE(r.proxyList.empty());
  EXPECT_FALSE(r.sendsBody);
  // Requests are made under the process-wide root handle.
  EXPECT_EQ(r.root, RootHandle::kProcess);
}

}  // namespace
}  // namespace kestrin
