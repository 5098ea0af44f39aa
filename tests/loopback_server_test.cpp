// The loopback server itself, spoken to with raw bytes: the other web tests
// trust what it records and what it sends.
#include "tools/loopback/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace kestrin::loopback {
namespace {

using Clock = std::chrono::steady_clock;

// Sends `request` on a new connection and reads until the server closes,
// `limit` bytes have come, or nothing has come for `quietMs`.
struct Exchange {
  // Everything read from the connection, headers and bodies of every reply, one after another.
  std::string received;
  // Set only when a read after readiness returned zero or an error. Stopping at the limit or after
  // a quiet spell leaves it false.
  bool closedByServer = false;
};

// A failed connect returns an empty Exchange with closedByServer false. The defaults allow 64 MiB
// and 3 s of silence.
Exchange Talk(int port, const std::string& request, std::size_t limit = 1 << 26,
              int quietMs = 3000) {
  Exchange out;
  SocketHandle s = ConnectLoopback(port);
  if (s == kNoSocket) return out;
  // A partial send advances `sent`. On would-block, the loop waits up to 100 ms for writability
  // and retries. An error abandons the rest of the request, but whatever the server sends is still
  // read.
  std::size_t sent = 0;
  while (sent < request.size()) {
    long n = SendSome(s, request.data() + sent, request.size() - sent);
    if (n == kError) break;
    if (n == kWouldBlock) {
      WaitSocket(s, true, 100);
      continue;
    }
    sent += static_cast<std::size_t>(n);
  }
  char buffer[65536];
  while (out.received.size() < limit) {
    // A zero or negative result means the quiet time passed, or the wait failed; in both cases the
    // exchange ends as not closed by the server.
    if (WaitSocket(s, false, quietMs) <= 0) break;
    long n = ReceiveSome(s, buffer, sizeof buffer);
    if (n == kWouldBlock) continue;
    // Zero is an orderly close; a negative result other than would-block is treated as a close as
    // well.
    if (n <= 0) {
      out.closedByServer = true;
      break;
    }
    out.received.append(buffer, static_cast<std::size_t>(n));
  }
  CloseSocket(s);
  return out;
}

// Returns everything after the first blank line, so with several replies in one string it also
// includes the later ones. It returns empty if no header end is found.
std::string BodyOf(const std::string& response) {
  std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

TEST(LoopbackServer, RecordsRawRequestsAndAnswersByTarget) {
  LoopbackServer server;
  ASSERT_TRUE(server.Started());
  server.SetReply("/page",
                  CannedReply::Html(200, "hello", {"Set-Cookie: a=1; path=/", "Set-Cookie: b=2"}));
  server.SetReply("/q?x=1", CannedReply::Html(201, "exact query"));

  // Two requests sent together in one write. The first carries a 5-byte body with a NUL and a
  // header padded with spaces, to check the raw record, the case-free and trimmed Header lookup,
  // and the untouched HeaderLines.
  std::string withNul =
      "POST /page?id=7 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nX-Odd:  v \r\n\r\n";
  withNul += std::string("ab\0cd", 5);
  Exchange e =
      Talk(server.Port(), withNul + "GET /q?x=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(e.closedByServer);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw, withNul);  // the body's NUL byte included
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/page?id=7");
  EXPECT_EQ(requests[0].Path(), "/page");
  EXPECT_EQ(requests[0].body, std::string("ab\0cd", 5));
  EXPECT_EQ(requests[0].Header("x-odd").value_or("?"), "v");
  EXPECT_EQ(requests[0].HeaderLines(),
            (std::vector<std::string>{"Host: h", "Content-Length: 5", "X-Odd:  v "}));
  EXPECT_EQ(requests[1].target, "/q?x=1");
  // The same connection id shows that the server kept the socket open after the first reply; only
  // the second request asked to close.
  EXPECT_EQ(requests[0].connection, requests[1].connection);  // kept alive

  // The exact bytes of the first reply: the content type added by Html, the cookies in the order
  // given, then the length of "hello".
  const std::string firstReply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nSet-Cookie: a=1; path=/\r\n"
      "Set-Cookie: b=2\r\nContent-Length: 5\r\n\r\nhello";
  ASSERT_GE(e.received.size(), firstReply.size());
  EXPECT_EQ(e.received.substr(0, firstReply.size()), firstReply);
  // The search starts after the first reply, so it can only find the second reply's status line.
  EXPECT_NE(e.received.find("HTTP/1.1 201 Created", firstReply.size()), std::string::npos);
  EXPECT_EQ(BodyOf(e.received.substr(firstReply.size())), "exact query");

  // Unknown target: the default 404; HTTP/1.0 closes after the reply.
  Exchange missing = Talk(server.Port(), "GET /nothing HTTP/1.0\r\n\r\n");
  EXPECT_EQ(missing.received.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  EXPECT_TRUE(missing.closedByServer);
}

TEST(LoopbackServer, ProxyFormHandlerAndRedirect) {
  LoopbackServer server;
  server.SetReply("/elsewhere", CannedReply::Redirect(302, "file:///etc/passwd"));
  // The handler declines every path but /dynamic, so it cannot take the canned redirect away from
  // /elsewhere.
  server.SetHandler([](const RecordedRequest& request, CannedReply* reply) {
    if (request.Path() != "/dynamic") return false;
    *reply = CannedReply::Html(200, "made for " + request.Header("Host").value_or(""));
    return true;
  });
  Exchange proxied = Talk(server.Port(),
                          "GET http://book.example/elsewhere?q HTTP/1.1\r\nHost: book.example\r\n"
                          "Connection: close\r\n\r\n");
  EXPECT_NE(proxied.received.find("\r\nLocation: file:///etc/passwd\r\n"), std::string::npos);
  // The proxy-form target is recorded whole, even though the reply was chosen by its path.
  EXPECT_EQ(server.LastRequest().target, "http://book.example/elsewhere?q");
  Exchange dynamic =
      Talk(server.Port(), "GET /dynamic HTTP/1.1\r\nHost: x.example\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(BodyOf(dynamic.received), "made for x.example");
}

TEST(LoopbackServer, GeneratedBodyFollowsThePattern) {
  LoopbackServer server;
  // 3,145,745 bytes: many of Talk's 64 KiB reads, ending off a round boundary.
  const std::int64_t size = 3 * 1024 * 1024 + 17;
  server.SetReply("/big", CannedReply::Pattern(size));
  Exchange e = Talk(server.Port(), "GET /big HTTP/1.1\r\nConnection: close\r\n\r\n");
  std::string body = BodyOf(e.received);
  ASSERT_EQ(static_cast<std::int64_t>(body.size()), size);
  EXPECT_TRUE(MatchesPattern(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  // A shifted window does not match: the pattern catches a lost chunk.
  EXPECT_FALSE(MatchesPattern(reinterpret_cast<const std::uint8_t*>(body.data()) + 1024, 4096, 0));
  // The byte at offset 70000 equals PatternByte(70000), so the pattern is a function of the
  // absolute offset.
  EXPECT_EQ(PatternByte(70000), static_cast<std::uint8_t>(body[70000]));

  // HEAD gets the same Content-Length but no body bytes.
  Exchange head = Talk(server.Port(), "HEAD /big HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(BodyOf(head.received), "");
  EXPECT_NE(head.received.find("Content-Length: " + std::to_string(size)), std::string::npos);
}

// Each row is read with a 1 MiB limit and 300 ms of allowed silence, so a stalled reply ends the
// read by silence and not by a close.
TEST(LoopbackServer, FaultSwitches) {
  LoopbackServer server;
  CannedReply shortBody = CannedReply::Pattern(10000);
  shortBody.fault = Fault::kShortBody;
  shortBody.faultAt = 4000;
  server.SetReply("/short", shortBody);
  CannedReply stall = CannedReply::Pattern(10000);
  stall.fault = Fault::kStallBody;
  stall.faultAt = 100;
  server.SetReply("/stall", stall);
  CannedReply endless;
  endless.fault = Fault::kEndlessBody;
  server.SetReply("/endless", endless);
  CannedReply trickle = CannedReply::Html(200, "abcdef");
  trickle.fault = Fault::kTrickle;
  trickle.trickleBytes = 2;
  trickle.trickleDelayMs = 30;
  server.SetReply("/trickle", trickle);
  CannedReply hangUp;
  hangUp.fault = Fault::kCloseAtOnce;
  server.SetReply("/hangup", hangUp);
  CannedReply bigHead = CannedReply::Html(200, "x", {"X-Filler: " + std::string(6000, 'f')});
  server.SetReply("/bighead", bigHead);

  struct Row {
    const char* target;
    std::size_t bodySize;  // bytes of body that arrive
    bool closed;           // the server closed the connection
  };
  // /short sends 4000 of 10000 bytes and then closes; /stall sends 100 bytes and goes silent.
  // /trickle sends 2 bytes every 30 ms, well inside the 300 ms quiet window. /hangup closes before
  // sending anything.
  const Row rows[] = {
      {"/short", 4000, true},
      {"/stall", 100, false},  // still open when the client gives up after 300 ms
      {"/trickle", 6, false},  // keep-alive after a complete reply
      {"/hangup", 0, true},
      {"/bighead", 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    Exchange e =
        Talk(server.Port(), std::string("GET ") + row.target + " HTTP/1.1\r\n\r\n", 1 << 20, 300);
    EXPECT_EQ(BodyOf(e.received).size(), row.bodySize);
    EXPECT_EQ(e.closedByServer, row.closed);
  }
  Exchange bigHeadReply = Talk(server.Port(), "GET /bighead HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_GT(bigHeadReply.received.find("\r\n\r\n"), 6000u);

  // The read stops at the 5 MiB limit (5,242,880 bytes), so the endless body never closes; the
  // first MiB of its body must follow the pattern.
  Exchange e = Talk(server.Port(), "GET /endless HTTP/1.1\r\n\r\n", 5 << 20);
  EXPECT_GE(e.received.size(), 5u << 20);
  EXPECT_FALSE(e.closedByServer);
  EXPECT_TRUE(
      MatchesPattern(reinterpret_cast<const std::uint8_t*>(BodyOf(e.received).data()), 1 << 20));
}

TEST(LoopbackServer, StopsPromptlyWithStalledConnectionsOpen) {
  auto server = std::make_unique<LoopbackServer>();
  CannedReply stall = CannedReply::Pattern(100);
  stall.fault = Fault::kStallBody;
  stall.faultAt = 10;
  server->SetReply("/stall", stall);
  SocketHandle client = ConnectLoopback(server->Port());
  ASSERT_NE(client, kNoSocket);
  const char request[] = "GET /stall HTTP/1.1\r\n\r\n";
  // `sizeof request - 1` leaves out the array's terminating NUL.
  ASSERT_EQ(SendSome(client, request, sizeof request - 1), static_cast<long>(sizeof request - 1));
  // Waiting until the request is recorded ensures the connection is open and stalled before the
  // server is destroyed.
  ASSERT_TRUE(server->WaitForRequests(1, 5000));
  EXPECT_EQ(server->OpenConnections(), 1);
  auto start = Clock::now();
  // The client socket stays open until after the reset, so the server cannot rely on the peer
  // closing first.
  server.reset();  // must not wait for the client
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  CloseSocket(client);
}

}  // namespace
}  // namespace kestrin::loopback
