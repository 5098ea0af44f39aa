// HttpAccess against the in-process loopback server, on whichever engine
// this build has (libcurl on Linux, WinInet on Windows), and the request it
// builds, which is a pure function of its parameters.
#include "web/http_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/stop_signal.h"
#include "tests/support/http_test_support.h"
#include "tools/loopback/loopback_server.h"
#include "web/header_block.h"
#include "web/http_request.h"

namespace kestrin {
namespace {

using loopback::CannedReply;
using loopback::Fault;
using loopback::LoopbackServer;
using loopback::RecordedRequest;
using Clock = std::chrono::steady_clock;

// Used when the caller's headers have no User-Agent line; the rows compare the built agent against
// it.
const Text kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
// Every request built here carries these two flags; each row adds the flags its own inputs bring.
constexpr std::uint32_t kBaseFlags = kFlagReload | kFlagNeedFile;

// The request as the server got it against `lines` (the request line, then
// the header lines) and `body`. With libcurl byte for byte; WinInet places
// its own Content-Length line where it likes, so there that line is looked
// for apart and the others compared in their order.
void ExpectRequest(const RecordedRequest& got, const std::vector<std::string>& lines,
                   const std::string& body) {
  // With libcurl the whole request must match: each expected line ends in CRLF, then a blank line,
  // then the body.
  if (!kWinInet) {
    std::string expected;
    for (const std::string& line : lines) expected += line + "\r\n";
    EXPECT_EQ(got.raw, expected + "\r\n" + body);
    return;
  }
  // rfind at position 0 is a prefix test: true only for lines that begin with Content-Length:.
  auto isLength = [](const std::string& line) { return line.rfind("Content-Length:", 0) == 0; };
  // The request line is dropped from the expected lines because HeaderLines gives header lines
  // only; it is compared on its own below.
  std::vector<std::string> expected(lines.begin() + 1, lines.end());
  std::vector<std::string> sent = got.HeaderLines();
  auto expectedLength = std::find_if(expected.begin(), expected.end(), isLength);
  auto sentLength = std::find_if(sent.begin(), sent.end(), isLength);
  // A length line missing on one side shows as "(none)" against the other, so an absent or extra
  // Content-Length fails here.
  EXPECT_EQ(expectedLength == expected.end() ? "(none)" : *expectedLength,
            sentLength == sent.end() ? "(none)" : *sentLength)
      << got.raw;
  // Both length lines are removed before the order check, since only their placement may differ.
  if (expectedLength != expected.end()) expected.erase(expectedLength);
  if (sentLength != sent.end()) sent.erase(sentLength);
  // The request line is the raw text up to the first CRLF.
  EXPECT_EQ(got.raw.substr(0, got.raw.find("\r\n")), lines.front());
  EXPECT_EQ(sent, expected) << got.raw;
  EXPECT_EQ(got.body, body);
}

// Each test gets its own loopback server; SetUp ends a test whose server did not start, before any
// request is made.
class HttpAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Started()); }
  Text Url(const std::string& path) const { return server_.Url(path); }

  LoopbackServer server_;
};

// Each row goes through HttpAccessRequest, to check the block, agent, verb and flags it builds,
// and through HttpAccess, to check what the server got and how the caller's header text is
// completed.
TEST_F(HttpAccessTest, HeaderBlockAgentFlagsAndWire) {
  server_.SetDefaultReply(CannedReply::Html(200, "ok"));
  const Text url = Url("/form?id=1");
  struct Row {
    const char* name;
    std::optional<int> method;
    Text extra = "";                             // the caller's extraHeaders
    std::optional<Text> cookies = std::nullopt;  // sendCookies, nullopt: not supplied
    std::optional<Text> bodyText = std::nullopt;
    const char* verb;
    Text block;  // "{url}" stands for the URL
    Text agent;
    // The request as it reaches the server, "{host}" and "{url}" filled in;
    // empty: not looked at (the agent is unfit for the wire).
    std::vector<std::string> wire = {};
    std::string sentBody = "";
  };
  // The three lines added to every block, in this order and after the caller's own lines; Referer
  // carries the URL as given.
  const Text std3 = "Accept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn";
  const std::string agentLine = "User-Agent: " + kDefaultAgent;
  // Method numbers as these rows use them: 0 GET, 1 POST, 2 HEAD, 3 PUT, 5 DELETE, while 9 and -1
  // build a GET and drop the body. Only POST gets the form Content-Type, and a caller's
  // content-type line of another case is renamed Content-Type instead. Every verb but GET sends
  // Content-Length, DELETE with 0.
  const Row rows[] = {
      {.name = "page fetch",
       .method = 0,
       .verb = "GET",
       .block = std3,
       .agent = kDefaultAgent,
       .wire = {"GET /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn"}},
      {.name = "caller's Referer stays, no second one",
       .method = 0,
       .extra = "Referer: http://r.example/",
       .verb = "GET",
       .block = "Referer: http://r.example/\r\nAccept: */*\r\nAccept-Language: zh-cn",
       .agent = kDefaultAgent,
       .wire = {"GET /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Referer: http://r.example/",
                "Accept: */*", "Accept-Language: zh-cn"}},
      // The search is case-sensitive, so Accept is added; on the wire the later
      // line of the name replaces the earlier in its place.
      {.name = "lower-case accept",
       .method = 0,
       .extra = "accept: text/html",
       .verb = "GET",
       .block = "accept: text/html\r\n" + std3,
       .agent = kDefaultAgent,
       .wire = {"GET /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn"}},
      {.name = "POST gets the form type",
       .method = 1,
       .bodyText = Text("a=1&b=2"),
       .verb = "POST",
       .block = std3 + "\r\nContent-Type: application/x-www-form-urlencoded",
       .agent = kDefaultAgent,
       .wire = {"POST /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn",
                "Content-Type: application/x-www-form-urlencoded", "Content-Length: 7"},
       .sentBody = "a=1&b=2"},
      {.name = "POST renames content-type",
       .method = 1,
       .extra = "content-type: text/plain",
       .bodyText = Text("x"),
       .verb = "POST",
       .block = "Content-Type: text/plain\r\n" + std3,
       .agent = kDefaultAgent,
       .wire = {"POST /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Content-Type: text/plain",
                "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", "Content-Length: 1"},
       .sentBody = "x"},
      {.name = "PUT gets no content type",
       .method = 3,
       .bodyText = Text("put me"),
       .verb = "PUT",
       .block = std3,
       .agent = kDefaultAgent,
       .wire = {"PUT /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn", "Content-Length: 6"},
       .sentBody = "put me"},
      {.name = "DELETE with an empty body",
       .method = 5,
       .verb = "DELETE",
       .block = std3,
       .agent = kDefaultAgent,
       .wire = {"DELETE /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn", "Content-Length: 0"}},
      {.name = "method 9 is a GET",
       .method = 9,
       .bodyText = Text("dropped"),
       .verb = "GET",
       .block = std3,
       .agent = kDefaultAgent,
       .wire = {"GET /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn"}},
      {.name = "method -1 is a GET",
       .method = -1,
       .bodyText = Text("dropped"),
       .verb = "GET",
       .block = std3,
       .agent = kDefaultAgent,
       .wire = {"GET /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn"}},
      {.name = "User-Agent line is the agent and stays",
       .method = 0,
       .extra = "User-Agent: Kestrin-Test/1.0",
       .verb = "GET",
       .block = "User-Agent: Kestrin-Test/1.0\r\n" + std3,
       .agent = "Kestrin-Test/1.0",
       .wire = {"GET /form?id=1 HTTP/1.1", "Host: {host}", "User-Agent: Kestrin-Test/1.0",
                "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn"}},
      // The block's own line stands where the agent's would, as it is written.
      {.name = "lower-case user-agent alone",
       .method = 0,
       .extra = "user-agent: lower/2.0",
       .verb = "GET",
       .block = "user-agent: lower/2.0\r\n" + std3,
       .agent = "lower/2.0",
       .wire = {"GET /form?id=1 HTTP/1.1", "Host: {host}", "user-agent: lower/2.0", "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn"}},
      // Everything after the block's first colon, whichever line holds it.
      {.name = "lower-case user-agent among others",
       .method = 0,
       .extra = "X-Tag: t1\r\nuser-agent: lower/2.0",
       .verb = "GET",
       .block = "X-Tag: t1\r\nuser-agent: lower/2.0\r\n" + std3,
       .agent = "t1\r\nuser-agent: lower/2.0"},
      {.name = "cookie text",
       .method = 0,
       .cookies = Text("a=1; b=2"),
       .verb = "GET",
       .block = std3 + "\r\nCookie: a=1; b=2",
       .agent = kDefaultAgent,
       .wire = {"GET /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn", "Cookie: a=1; b=2"}},
      {.name = "whole Cookie line",
       .method = 0,
       .cookies = Text("Cookie: x=9"),
       .verb = "GET",
       .block = std3 + "\r\nCookie: x=9",
       .agent = kDefaultAgent,
       .wire = {"GET /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn", "Cookie: x=9"}},
      {.name = "cookies supplied empty",
       .method = 0,
       .cookies = Text(""),
       .verb = "GET",
       .block = std3,
       .agent = kDefaultAgent,
       .wire = {"GET /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn"}},
      {.name = "POST with cookies",
       .method = 1,
       .cookies = Text("s=1"),
       .bodyText = Text("q"),
       .verb = "POST",
       .block = std3 + "\r\nContent-Type: application/x-www-form-urlencoded\r\nCookie: s=1",
       .agent = kDefaultAgent,
       .wire = {"POST /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn",
                "Content-Type: application/x-www-form-urlencoded", "Cookie: s=1",
                "Content-Length: 1"},
       .sentBody = "q"},
      // A HEAD sends its body as the other verbs do, and its answer has none.
      {.name = "HEAD sends its body",
       .method = 2,
       .bodyText = Text("hb"),
       .verb = "HEAD",
       .block = std3,
       .agent = kDefaultAgent,
       .wire = {"HEAD /form?id=1 HTTP/1.1", "Host: {host}", agentLine, "Accept: */*",
                "Referer: {url}", "Accept-Language: zh-cn", "Content-Length: 2"},
       .sentBody = "hb"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A copy, because HttpAccess completes the caller's header text in place.
    Text extra = row.extra;
    // Passed as a pointer only when the row supplies cookies; null means none supplied, and then
    // kFlagNoCookies is not set.
    Text cookies = row.cookies.value_or("");
    // Arguments in order: URL, method, body text, cookies, caller's headers, noRedirect false, no
    // body bytes, no proxy.
    const std::optional<HttpRequest> built =
        HttpAccessRequest(url, row.method.value_or(0), row.bodyText.value_or(""),
                          row.cookies ? &cookies : nullptr, extra, false, {}, "");
    Text expectedBlock = row.block;
    // Only the first "{url}" is filled in; no expected block holds two.
    if (std::size_t at = expectedBlock.find("{url}"); at != Text::npos)
      expectedBlock.replace(at, 5, url);
    // The same inputs, with method and body still optional, so both entry points are held to one
    // result.
    ByteSet body = HttpAccess(url, row.method, row.bodyText, row.cookies ? &cookies : nullptr,
                              nullptr, &extra);
    // The server answers "ok" every time; a HEAD's result is empty all the same.
    EXPECT_EQ(AsText(body), std::string(row.verb) == "HEAD" ? "" : "ok");
    EXPECT_EQ(extra, expectedBlock);  // completed in the caller's variable
    ASSERT_TRUE(built.has_value());
    const HttpRequest& r = *built;
    EXPECT_EQ(r.headers, expectedBlock);
    // With a user-agent line of any case the agent is the trimmed text after the block's first
    // colon; with X-Tag first that gives "t1" followed by the next line, unfit for the wire, so
    // that row lists no wire lines.
    EXPECT_EQ(r.agent, row.agent);
    EXPECT_EQ(r.verb, row.verb);
    // Supplied cookies, even empty ones, add kFlagNoCookies; an http URL adds
    // kFlagIgnoreRedirectToHttps.
    EXPECT_EQ(r.flags,
              kBaseFlags | (row.cookies ? kFlagNoCookies : 0) | kFlagIgnoreRedirectToHttps);
    EXPECT_EQ(r.host, "127.0.0.1");
    EXPECT_EQ(r.port, server_.Port());
    EXPECT_EQ(r.objectName, "/form?id=1");
    // No proxy argument was given, so the request goes direct.
    EXPECT_TRUE(r.proxyList.empty());  // direct
    if (!row.wire.empty()) {
      std::vector<std::string> wire;
      for (std::string line : row.wire) {
        // The Host line holds host and port together, so "{host}" takes HostPort rather than the
        // bare host.
        if (std::size_t at = line.find("{host}"); at != std::string::npos)
          line.replace(at, 6, server_.HostPort());
        if (std::size_t at = line.find("{url}"); at != std::string::npos) line.replace(at, 5, url);
        wire.push_back(line);
      }
      // LastRequest is the one HttpAccess just sent, since each row sends one request.
      ExpectRequest(server_.LastRequest(), wire, row.sentBody);
    }
  }
}

// Port 1 refuses, so nothing is received and the rows check what HttpAccessRequest builds. A proxy
// is listed with an "http=" prefix for an http URL and as written for https; the scheme matches in
// any case; no scheme counts as http; an empty proxy text means direct; an empty path becomes "/".
TEST_F(HttpAccessTest, SchemeProxyAndRedirectFlags) {
  const Text refused = "127.0.0.1:1";  // nothing listens on port 1
  struct Row {
    const char* name;
    Text url;
    std::optional<Text> proxy;
    std::optional<bool> noRedirect;
    std::uint32_t flags;
    bool viaProxy;
    Text proxyList;
    int port;
    Text object;
  };
  const Row rows[] = {
      {.name = "http with a proxy: http only",
       .url = "http://127.0.0.1:1/a",
       .proxy = refused,
       .noRedirect = std::nullopt,
       .flags = kBaseFlags | kFlagIgnoreRedirectToHttps,
       .viaProxy = true,
       .proxyList = "http=127.0.0.1:1",
       .port = 1,
       .object = "/a"},
      {.name = "upper-case HTTPS: secure, proxy as given",
       .url = "HTTPS://127.0.0.1:1/B?c=D",
       .proxy = refused,
       .noRedirect = std::nullopt,
       .flags = kBaseFlags | kFlagSecure,
       .viaProxy = true,
       .proxyList = "127.0.0.1:1",
       .port = 1,
       .object = "/B?c=D"},
      {.name = "mixed-case Https",
       .url = "Https://127.0.0.1:1",
       .proxy = std::nullopt,
       .noRedirect = std::nullopt,
       .flags = kBaseFlags | kFlagSecure,
       .viaProxy = false,
       .proxyList = "",
       .port = 1,
       .object = "/"},
      {.name = "no scheme counts as http",
       .url = "127.0.0.1:1/x",
       .proxy = Text(""),
       .noRedirect = false,
       .flags = kBaseFlags | kFlagIgnoreRedirectToHttps,
       .viaProxy = false,
       .proxyList = "",
       .port = 1,
       .object = "/x"},
      {.name = "noRedirect",
       .url = "http://127.0.0.1:1/",
       .proxy = std::nullopt,
       .noRedirect = true,
       .flags = kBaseFlags | kFlagNoAutoRedirect | kFlagIgnoreRedirectToHttps,
       .viaProxy = false,
       .proxyList = "",
       .port = 1,
       .object = "/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Text headers;
    // HttpAccess takes, in order: URL, method, body text, cookies to send, cookies received,
    // caller's headers, response headers, noRedirect, body bytes, proxy and, as at a later call,
    // autoMerge; nullopt or nullptr leaves one out.
    ByteSet body = HttpAccess(row.url, std::nullopt, std::nullopt, nullptr, nullptr, nullptr,
                              &headers, row.noRedirect, nullptr, row.proxy);
    EXPECT_TRUE(body.empty());
    // With no response the header text is 5000 spaces, the buffer size probed in
    // ResponseHeaderBufferOf5000Bytes.
    EXPECT_EQ(headers, Text(5000, ' '));  // nothing received
    const std::optional<HttpRequest> built = HttpAccessRequest(
        row.url, 0, "", nullptr, "", row.noRedirect.value_or(false), {}, row.proxy.value_or(""));
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->flags, row.flags);
    EXPECT_EQ(!built->proxyList.empty(), row.viaProxy);
    EXPECT_EQ(built->proxyList, row.proxyList);
    EXPECT_EQ(built->host, "127.0.0.1");
    EXPECT_EQ(built->port, row.port);
    EXPECT_EQ(built->objectName, row.object);
  }
}

// The loopback server acts as the proxy: it receives the absolute form, while Host and Referer
// still name the site in the URL and not the proxy.
TEST_F(HttpAccessTest, ProxyReceivesTheAbsoluteForm) {
  server_.SetDefaultReply(CannedReply::Html(200, "via proxy"));
  ByteSet body =
      HttpAccess("http://book.example/x?y=1", std::nullopt, std::nullopt, nullptr, nullptr, nullptr,
                 nullptr, std::nullopt, nullptr, Text(server_.HostPort()));
  EXPECT_EQ(AsText(body), "via proxy");
  RecordedRequest got = server_.LastRequest();
  // rfind at 0: the target must begin with the scheme and the site's host.
  EXPECT_EQ(got.target.rfind("http://book.example", 0), 0u) << got.target;
  EXPECT_EQ(got.Path(), "/x");
  EXPECT_EQ(got.Header("Host").value_or(""), "book.example");
  EXPECT_EQ(got.Header("Referer").value_or(""), "http://book.example/x?y=1");
}

TEST_F(HttpAccessTest, RequestTargetIsTheObjectNameAsWinInetSendsIt) {
  // Spaces become %20; every other byte, GBK and "#" included, goes out as
  // it is.
  server_.SetDefaultReply(CannedReply::Html(200, "ok"));
  struct Row {
    const char* name;
    std::string path;
    std::string target;
  };
  const Row rows[] = {
      {"spaces in path and query", "/a b?q=x y", "/a%20b?q=x%20y"},
      {"GBK bytes raw", "/\xD6\xD0?q=\xCE\xC4", "/\xD6\xD0?q=\xCE\xC4"},
      {"a fragment is part of the object", "/f#x y", "/f#x%20y"},
      {"no path at all", "", "/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared for each row so RequestCount counts only this row's request.
    server_.ClearRequests();
    const Text url = Url(row.path);
    Text extra;
    EXPECT_EQ(AsText(HttpAccess(url, std::nullopt, std::nullopt, nullptr, nullptr, &extra)), "ok");
    ASSERT_EQ(server_.RequestCount(), 1u);
    // Only spaces turn into %20, in the part after "#" too; an empty path goes out as "/".
    EXPECT_EQ(server_.LastRequest().target, row.target);
    // The Referer holds the URL unencoded, spaces included.
    EXPECT_EQ(server_.LastRequest().Header("Referer").value_or(""), url);  // the URL as given
  }
}

TEST_F(HttpAccessTest, RedirectedVerbAndBody) {
  // 301, 302 and 303 go on as a GET without a body, but for GET and HEAD;
  // 307 and 308 repeat the request.
  server_.SetReply("/to", CannedReply::Html(200, "there"));
  // Each status gets its own path, all leading to "/to".
  for (int status : {301, 302, 303, 307, 308})
    server_.SetReply("/r" + std::to_string(status), CannedReply::Redirect(status, "/to"));
  struct Row {
    int method;
    int status;
    const char* verb;  // of the second request
    const char* body;  // of the second request
  };
  // POST under 302 becomes a GET with no body, PUT under 307 stays a PUT with "data", and HEAD
  // under 302 stays a HEAD and still sends its body.
  const Row rows[] = {
      {1, 302, "GET", ""},      {3, 302, "GET", ""},     {5, 303, "GET", ""},
      {4, 301, "GET", ""},      {3, 307, "PUT", "data"}, {1, 308, "POST", "data"},
      {2, 302, "HEAD", "data"}, {0, 303, "GET", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.method) + " " + std::to_string(row.status));
    server_.ClearRequests();
    ByteSet body = HttpAccess(Url("/r" + std::to_string(row.status)), row.method, Text("data"));
    // A HEAD's answer carries no body.
    EXPECT_EQ(AsText(body), row.method == 2 ? "" : "there");
    // Exactly two requests: the redirect and its target, read from the recorded list.
    ASSERT_EQ(server_.RequestCount(), 2u);
    RecordedRequest second = server_.Requests()[1];
    EXPECT_EQ(second.method, row.verb);
    EXPECT_EQ(second.target, "/to");
    EXPECT_EQ(second.body, row.body);
    // Content-Length goes out on every second request but a GET, HEAD included since it sends its
    // body.
    EXPECT_EQ(second.Header("Content-Length").has_value(), std::string(row.verb) != "GET")
        << second.raw;
  }
}

// The caller's Cookie line and an Authorization line among its headers reach the target only while
// the host name stays the same; a different host name counts as another host even when it reaches
// this same server.
TEST_F(HttpAccessTest, CallersCookieLineOnlyToTheFirstHost) {
  // "localhost" is the same server under another host name.
  const std::string port = std::to_string(server_.Port());
  server_.SetReply("/same", CannedReply::Redirect(302, "/to"));
  server_.SetReply("/other", CannedReply::Redirect(302, "http://localhost:" + port + "/to"));
  server_.SetReply("/to", CannedReply::Html(200, "there"));
  struct Row {
    const char* path;
    bool cookieOnSecond;
  };
  for (Row row : {Row{"/same", true}, Row{"/other", false}}) {
    SCOPED_TRACE(row.path);
    server_.ClearRequests();
    Text send = "a=1", extra = "Authorization: Basic eDp5";
    EXPECT_EQ(AsText(HttpAccess(Url(row.path), 0, std::nullopt, &send, nullptr, &extra)), "there");
    ASSERT_EQ(server_.RequestCount(), 2u);
    RecordedRequest second = server_.Requests()[1];
    EXPECT_EQ(second.Header("Cookie").has_value(), row.cookieOnSecond) << second.raw;
    EXPECT_EQ(second.Header("Authorization").has_value(), row.cookieOnSecond) << second.raw;
    // The Referer on the second request is still the first URL, a line of the caller's completed
    // block rather than the redirect's address.
    EXPECT_EQ(second.Header("Referer").value_or(""), Url(row.path));  // the block's own line
  }
}

TEST_F(HttpAccessTest, ResponsesWithoutABodyOrWithoutALength) {
  // Straight through the engine, to see that nothing was abandoned: a
  // client that waited for a body here would sit out the idle time-out.
  auto stalled = [](std::string head) {
    // Sends the head and then stalls at the first body byte with the connection open, so a client
    // reading a body here would wait out the idle time-out and report idle.
    CannedReply r;
    r.rawHead = std::move(head);
    r.body = "0123456789";
    // The connection stays open and nothing more comes: a client that read
    // on to the close would wait. ("Connection: close" keeps it from being
    // used again.)
    r.fault = Fault::kStallBody;
    r.faultAt = 0;
    return r;
  };
  CannedReply plain;
  plain.body = "0123456789";
  CannedReply chunked;
  // Two chunks of 5 and 6 bytes make "hello world"; the trailer after the zero chunk must not
  // reach rawHeaders.
  chunked.rawHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  chunked.body = "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n";
  CannedReply http10;
  // No length and no chunking: the body lasts until the server closes.
  http10.rawHead = "HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\n";
  http10.body = "until the close";
  server_.SetReply("/204", stalled("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"));
  server_.SetReply("/304", stalled("HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n"));
  server_.SetReply("/head", plain);
  server_.SetReply("/chunked", chunked);
  server_.SetReply("/http10", http10);
  struct Row {
    const char* path;
    const char* verb;
    const char* body;
    std::string headers;
  };
  const Row rows[] = {
      {"/204", "GET", "", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"},
      {"/304", "GET", "", "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n"},
      {"/head", "HEAD", "", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"},
      // The trailer is not part of the response header block.
      {"/chunked", "GET", "hello world", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"/http10", "GET", "until the close", "HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    HttpRequest request;
    request.agent = kDefaultAgent;
    request.host = "127.0.0.1";
    request.port = server_.Port();
    request.verb = row.verb;
    request.objectName = row.path;
    // A hand-built request sent straight to PerformRequest; kFlagNoCookies keeps the process-wide
    // cookie store out of it.
    request.flags = kBaseFlags | kFlagNoCookies | kFlagIgnoreRedirectToHttps;
    request.headers = "Accept: */*";
    // Only the HEAD row sends a body, here an empty one.
    request.sendsBody = std::string(row.verb) != "GET";
    ByteSet body;
    HttpResponse result =
        PerformRequest(request, [&body](const std::uint8_t* data, std::size_t size, std::int64_t) {
          body.insert(body.end(), data, data + size);
          return true;
        });
    EXPECT_TRUE(result.opened);
    // A wait for a body that never came would end with idle set, so all three must be false.
    EXPECT_FALSE(result.stopped || result.idle || result.refused);  // nothing abandoned
    EXPECT_EQ(AsText(body), row.body);
    // The header block exactly as the server sent it, the plain reply's Content-Length: 10
    // included for the HEAD.
    EXPECT_EQ(result.rawHeaders, row.headers);
  }
}

TEST_F(HttpAccessTest, BodyBytesTakePrecedenceAndAreWrittenBack) {
  server_.SetDefaultReply(CannedReply::Html(200, "ok"));
  // Given bytes, NUL included, win over the text.
  ByteSet bytes = {'a', 0x00, 0xFF, 'z'};
  // Method 1 sends the bytes, NUL and 0xFF intact, and ignores the text.
  HttpAccess(Url("/b"), 1, Text("ignored"), nullptr, nullptr, nullptr, nullptr, std::nullopt,
             &bytes);
  EXPECT_EQ(server_.LastRequest().body, std::string("a\0\xFFz", 4));
  // Given bytes come back unchanged.
  EXPECT_EQ(bytes, (ByteSet{'a', 0x00, 0xFF, 'z'}));
  // Empty bytes are replaced by the text, and the caller sees it.
  ByteSet empty;
  // With empty bytes the text is sent and also written into the caller's bytes.
  HttpAccess(Url("/b"), 3, Text("t=1"), nullptr, nullptr, nullptr, nullptr, std::nullopt, &empty);
  EXPECT_EQ(server_.LastRequest().body, "t=1");
  EXPECT_EQ(AsText(empty), "t=1");
  // A GET sends neither, and leaves the bytes alone.
  ByteSet untouched;
  // A GET sends no body, so neither is used and the bytes stay empty.
  HttpAccess(Url("/b"), 0, Text("t=1"), nullptr, nullptr, nullptr, nullptr, std::nullopt,
             &untouched);
  EXPECT_EQ(server_.LastRequest().body, "");
  EXPECT_TRUE(untouched.empty());
}

// Received cookies come from lines spelled exactly "Set-Cookie: " with one space; each keeps its
// text up to the first ";", a bare name included, and they are joined with "; " in line order.
TEST_F(HttpAccessTest, ReceivedCookiesAreCollectedFromSetCookieLines) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    Text expected;
    bool curlOnly = false;  // WinInet rewrites the line before it is seen
  };
  const Row rows[] = {
      {"attributes dropped, line order kept",
       {"Set-Cookie: a=1; Path=/; HttpOnly", "Set-Cookie: b=2"},
       "a=1; b=2"},
      {"other spellings of the name skipped",
       {"set-cookie: c=3", "SET-COOKIE: d=4", "Set-Cookie: e=5"},
       "e=5"},
      {"no space after the colon skipped", {"Set-Cookie:f=6", "Set-Cookie: g=7"}, "g=7", true},
      {"no Set-Cookie at all", {"X-Other: 1"}, ""},
      {"a bare name", {"Set-Cookie: flag"}, "flag"},
  };
  for (const Row& row : rows) {
    // WinInet rewrites those lines before they can be read, so a curl-only row is skipped there.
    if (row.curlOnly && kWinInet) continue;
    SCOPED_TRACE(row.name);
    server_.SetReply("/c", CannedReply::Html(200, "x", row.lines));
    // Supplied empty and no merge: the collected items come back as they are,
    // and nothing goes into the process-wide store.
    Text send, received = "stale";
    // send is supplied empty and autoMerge is false, so received is overwritten, its "stale" gone,
    // and send stays empty.
    HttpAccess(Url("/c"), std::nullopt, std::nullopt, &send, &received, nullptr, nullptr,
               std::nullopt, nullptr, std::nullopt, false);
    EXPECT_EQ(received, row.expected);
    EXPECT_EQ(send, "");
  }
}

TEST_F(HttpAccessTest, MergeFollowsSendCookiesAndAutoMerge) {
  // The reply sets a=1 and b=2; the path attribute on b is dropped from the collected text.
  server_.SetReply("/m/merge",
                   CannedReply::Html(200, "x", {"Set-Cookie: a=1", "Set-Cookie: b=2; Path=/m"}));
  struct Row {
    const char* name;
    std::optional<Text> send;  // nullopt: not supplied
    std::optional<bool> autoMerge;
    Text received;
    Text sendAfter;
    const char* cookieLine;  // nullptr: none on the wire
  };
  // Merging lets a received value replace the sent one of the same name and keeps sent names not
  // received: "a=0; z=9" with a=1 and b=2 received gives "a=1; b=2; z=9" in both send and
  // received. With autoMerge false, received holds only what came and send is unchanged. Without
  // send there is no merge, yet received is filled. The Cookie line on the wire is send as it
  // stood before the call, and absent when that was empty.
  const Row rows[] = {
      {.name = "merged by default",
       .send = Text("a=0; z=9"),
       .autoMerge = std::nullopt,
       .received = "a=1; b=2; z=9",
       .sendAfter = "a=1; b=2; z=9",
       .cookieLine = "a=0; z=9"},
      {.name = "merge switched off",
       .send = Text("a=0; z=9"),
       .autoMerge = false,
       .received = "a=1; b=2",
       .sendAfter = "a=0; z=9",
       .cookieLine = "a=0; z=9"},
      {.name = "supplied empty still merges",
       .send = Text(""),
       .autoMerge = std::nullopt,
       .received = "a=1; b=2",
       .sendAfter = "a=1; b=2",
       .cookieLine = nullptr},
      {.name = "autoMerge without sendCookies: no merge",
       .send = std::nullopt,
       .autoMerge = true,
       .received = "a=1; b=2",
       .sendAfter = "",
       .cookieLine = nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Text send = row.send.value_or("");
    Text received;
    HttpAccess(Url("/m/merge"), std::nullopt, std::nullopt, row.send ? &send : nullptr, &received,
               nullptr, nullptr, std::nullopt, nullptr, std::nullopt, row.autoMerge);
    EXPECT_EQ(received, row.received);
    EXPECT_EQ(send, row.sendAfter);
    std::optional<std::string> line = server_.LastRequest().Header("Cookie");
    if (row.cookieLine != nullptr) {
      EXPECT_EQ(line.value_or("(none)"), row.cookieLine);
    } else {
      // *line is evaluated only when the check fails, that is when a line is there.
      EXPECT_FALSE(line.has_value()) << *line;
    }
  }
}

// Calls without send cookies keep received cookies process-wide and send them back on later calls
// whose path matches; a call with send cookies, even empty, neither reads nor writes that store.
TEST_F(HttpAccessTest, ProcessCookieStoreOnlyWithoutSendCookies) {
  server_.SetReply("/jar/set", CannedReply::Html(200, "x", {"Set-Cookie: jar1=v1; Path=/jar"}));
  server_.SetReply("/jar/set2", CannedReply::Html(200, "x", {"Set-Cookie: jar2=v2; Path=/jar"}));
  server_.SetReply("/jar/echo", CannedReply::Html(200, "x"));
  // The Cookie line of the last request, or "(none)".
  auto cookieLine = [this] { return server_.LastRequest().Header("Cookie").value_or("(none)"); };

  HttpAccess(Url("/jar/set"));
  HttpAccess(Url("/jar/echo"));
  EXPECT_EQ(cookieLine(), "jar1=v1");  // sent back by the store
  Text none;
  HttpAccess(Url("/jar/echo"), std::nullopt, std::nullopt, &none);
  EXPECT_EQ(cookieLine(), "(none)");  // NO_COOKIES: the store is not consulted
  HttpAccess(Url("/jar/set2"), std::nullopt, std::nullopt, &none);
  HttpAccess(Url("/jar/echo"));
  // jar2 was set during a call with send cookies, so only jar1 comes back.
  EXPECT_EQ(cookieLine(), "jar1=v1");  // and a NO_COOKIES call stored nothing
}

TEST_F(HttpAccessTest, RedirectsFollowedOrReturned) {
  server_.SetReply("/r", CannedReply::Redirect(302, "/target"));
  server_.SetReply("/target", CannedReply::Html(200, "arrived", {"Set-Cookie: t=1"}));
  server_.SetReply("/loop", CannedReply::Redirect(302, "/loop"));
  server_.SetReply("/tofile", CannedReply::Redirect(302, "file:///etc/passwd"));
  server_.SetReply("/toftp", CannedReply::Redirect(301, "ftp://127.0.0.1/x"));
  struct Row {
    const char* name;
    const char* path;
    bool noRedirect;
    const char* body;
    const char* statusLine;  // the response header block starts with it
    std::size_t requests;    // how many reached the server
  };
  // A loop ends after ten redirects: eleven requests, with the last 302 returned and an empty
  // body. A redirect to file: or ftp: is not followed; that redirect becomes the result, with an
  // empty body, after one request. With noRedirect the redirect's own body, "moved", is returned.
  const Row rows[] = {
      {.name = "followed",
       .path = "/r",
       .noRedirect = false,
       .body = "arrived",
       .statusLine = "HTTP/1.1 200 OK\r\n",
       .requests = 2},
      {.name = "noRedirect returns the redirect itself",
       .path = "/r",
       .noRedirect = true,
       .body = "moved",
       .statusLine = "HTTP/1.1 302 Found\r\n",
       .requests = 1},
      {.name = "a loop ends after ten redirects",
       .path = "/loop",
       .noRedirect = false,
       .body = "",
       .statusLine = "HTTP/1.1 302 Found\r\n",
       .requests = 11},
      {.name = "never to file:",
       .path = "/tofile",
       .noRedirect = false,
       .body = "",
       .statusLine = "HTTP/1.1 302 Found\r\n",
       .requests = 1},
      {.name = "never to ftp:",
       .path = "/toftp",
       .noRedirect = false,
       .body = "",
       .statusLine = "HTTP/1.1 301 Moved Permanently\r\n",
       .requests = 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.ClearRequests();
    Text headers, send, received;
    ByteSet body = HttpAccess(Url(row.path), std::nullopt, std::nullopt, &send, &received, nullptr,
                              &headers, row.noRedirect);
    EXPECT_EQ(AsText(body), row.body);
    // rfind at 0: the header block begins with the status line of the response that became the
    // result.
    EXPECT_EQ(headers.rfind(row.statusLine, 0), 0u) << headers.substr(0, 80);
    EXPECT_EQ(server_.RequestCount(), row.requests);
  }
  // The redirect's own headers come back with noRedirect.
  Text headers;
  HttpAccess(Url("/r"), std::nullopt, std::nullopt, nullptr, nullptr, nullptr, &headers, true);
  // The response headers, Location included, are the redirect's own.
  EXPECT_NE(headers.find("\r\nLocation: /target\r\n"), Text::npos);
}

TEST_F(HttpAccessTest, NothingWrittenWhenNoHandleOpens) {
  struct Row {
    const char* url;
    bool reachesTransport;  // refused there rather than before
  };
  // HttpAccessRequest returns nothing for another scheme or a URL with CR, LF, tab or DEL; a URL
  // with no host name still builds a request and fails later. In every row the result is empty and
  // each out value keeps what it held.
  const Row rows[] = {
      // Only http and https are ever requested; another scheme is a request
      // handle that cannot be opened.
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"gopher://127.0.0.1:70/", false},
      // Nor is a URL with a control character: a CR LF in it would become
      // header lines of its own in the Referer line.
      {"http://127.0.0.1:1/x\r\nX-Evil: 1", false},
      {"http://127.0.0.1:1/a\tb", false},
      {"http://127.0.0.1:1/a\nb", false},
      {"http://127.0.0.1:1/a\x7F", false},
      // No host name: the connection handle cannot be opened.
      {"", true},
      {"http://", true},
      {"http:///path", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    // Each out value starts with a mark that must survive the call.
    Text send = "s=1", received = "r", extra = "X-Mine: 1", headers = "h";
    ByteSet bytes = {1, 2};
    ByteSet body =
        HttpAccess(row.url, 1, Text("b"), &send, &received, &extra, &headers, std::nullopt, &bytes);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(send, "s=1");
    EXPECT_EQ(received, "r");
    EXPECT_EQ(extra, "X-Mine: 1");
    EXPECT_EQ(headers, "h");
    EXPECT_EQ(bytes, (ByteSet{1, 2}));
    const Text given = "s=1";
    EXPECT_EQ(
        HttpAccessRequest(row.url, 1, "b", &given, "X-Mine: 1", false, {1, 2}, "").has_value(),
        row.reachesTransport);
  }
  // No row reached the loopback server.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Even when the connection fails, the call writes its out values.
TEST_F(HttpAccessTest, FailedConnectionStillWritesTheOutValues) {
  const Text url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/p";
  Text send = "a=1", received = "r", extra, headers;
  ByteSet body = HttpAccess(url, std::nullopt, std::nullopt, &send, &received, &extra, &headers);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(headers, Text(5000, ' '));  // the buffer as it started
  // The caller's headers are completed as for a sent request: the three default lines, then the
  // Cookie line from send.
  EXPECT_EQ(extra, "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\nCookie: a=1");
  // received is send merged with nothing, so a=1.
  EXPECT_EQ(received, "a=1");  // the merge with nothing received
  EXPECT_EQ(send, "a=1");
}

TEST_F(HttpAccessTest, ResponseHeaderBufferOf5000Bytes) {
  // The block and its NUL must fit into 5000 bytes; else the buffer keeps
  // its spaces and no cookie is seen.
  auto replyOfSize = [](std::size_t total) {
    CannedReply r;
    r.body = "x";
    r.headers = {"Set-Cookie: big=1"};
    // "HTTP/1.1 200 OK\r\n" + lines + "Content-Length: 1\r\n" + "\r\n"
    std::size_t used = 17 + 19 + 19 + 2;
    while (used < total) {
      std::size_t line = std::min<std::size_t>(total - used, 100);
      // Seven bytes of each line are "X-F: " and CRLF, so a line of 41 bytes holds 34 f's; a
      // remainder under 7 still writes a 7-byte line.
      r.headers.push_back("X-F: " + std::string(std::max<std::size_t>(line, 7) - 7, 'f'));
      used += std::max<std::size_t>(line, 7);
    }
    return r;
  };
  struct Row {
    std::size_t total;
    bool fits;
  };
  // 4999 bytes plus the NUL fill the 5000-byte buffer exactly; a block of 5000 or more does not
  // fit.
  for (Row row : {Row{4998, true}, Row{4999, true}, Row{5000, false}, Row{7000, false}}) {
    SCOPED_TRACE(row.total);
    server_.SetReply("/h", replyOfSize(row.total));
    Text headers, send, received;
    ByteSet body = HttpAccess(Url("/h"), std::nullopt, std::nullopt, &send, &received, nullptr,
                              &headers, std::nullopt, nullptr, std::nullopt, false);
    EXPECT_EQ(AsText(body), "x");
    if (row.fits) {
      // The block comes back at its true length, not padded to the buffer.
      EXPECT_EQ(headers.size(), row.total);
      EXPECT_EQ(headers.substr(headers.size() - 4), "\r\n\r\n");
      EXPECT_EQ(received, "big=1");
    } else {
      EXPECT_EQ(headers, Text(5000, ' '));
      // A block that does not fit also loses its cookie.
      EXPECT_EQ(received, "");
    }
  }
}

TEST_F(HttpAccessTest, FaultyBodies) {
  CannedReply cut = CannedReply::Pattern(10000);
  cut.fault = Fault::kShortBody;
  // The server stops after 4000 of 10000 bytes; those 4000 become the result.
  cut.faultAt = 4000;
  server_.SetReply("/cut", cut);
  CannedReply stall = CannedReply::Pattern(10000);
  stall.fault = Fault::kStallBody;
  stall.faultAt = 3000;
  server_.SetReply("/stall", stall);
  CannedReply silent = CannedReply::Html(200, "late");
  // 30 s of silence, far past the short idle time-out.
  silent.delayMs = 30000;
  server_.SetReply("/silent", silent);
  CannedReply endless;
  endless.fault = Fault::kEndlessBody;
  server_.SetReply("/endless", endless);
  CannedReply trickle = CannedReply::Pattern(24);
  trickle.fault = Fault::kTrickle;
  trickle.trickleBytes = 3;
  // Three bytes every 150 ms: 24 bytes in eight pieces, each gap well under the idle time-out, so
  // the transfer completes.
  trickle.trickleDelayMs = 150;
  server_.SetReply("/trickle", trickle);
  // Its status line alone takes 2.4 s to arrive, a byte at a time.
  CannedReply trickleHead = CannedReply::Pattern(24);
  trickleHead.reason = "OK, but a long phrase sent slowly to the client";
  trickleHead.fault = Fault::kTrickleHead;
  trickleHead.trickleDelayMs = 40;
  server_.SetReply("/trickle-head", trickleHead);
  // 64 << 20 is 67,108,864 bytes, the largest body the rows accept; one byte more gives an empty
  // result.
  server_.SetReply("/64m", CannedReply::Pattern(std::int64_t{64} << 20));
  server_.SetReply("/64m+1", CannedReply::Pattern((std::int64_t{64} << 20) + 1));
  // No status line: HTTP/0.9, or garbage. WinInet would hand the bytes over
  // as the body of a 200.
  CannedReply garbageFirst = CannedReply::Pattern(20);
  garbageFirst.rawHead = "GARBAGE\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n";
  server_.SetReply("/garbage-first", garbageFirst);
  CannedReply garbageStatus = CannedReply::Pattern(5);
  garbageStatus.rawHead = "FOO BAR BAZ\r\nContent-Length: 5\r\n\r\n";
  server_.SetReply("/garbage-status", garbageStatus);

  struct Row {
    const char* name;
    const char* path;
    std::size_t size;  // bytes of pattern in the result
  };
  const Row rows[] = {
      // A cut body ends the read loop: what came is the result.
      {"cut short of its Content-Length", "/cut", 4000},
      // Silent for longer than the idle time-out (1.5 s here): a failure.
      {"stalled body", "/stall", 0},
      {"no answer at all", "/silent", 0},
      {"body without end", "/endless", 0},
      // Slow, but never silent for long: complete.
      {"slow trickle", "/trickle", 24},
      {"head trickled, a line longer than the idle time-out", "/trickle-head", 24},
      {"exactly 64 MiB", "/64m", std::size_t{64} << 20},
      {"one byte over 64 MiB", "/64m+1", 0},
      {"garbage before the status line", "/garbage-first", 0},
      {"garbage status line", "/garbage-status", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ByteSet body = HttpAccess(kShortTimeouts, Url(row.path));
    EXPECT_EQ(body.size(), row.size);
    // The bytes that did arrive must be the server's pattern, in order.
    EXPECT_TRUE(loopback::MatchesPattern(body.data(), body.size()));
  }
}

TEST_F(HttpAccessTest, StopAbandonsTheTransfer) {
  // The real 60 s time-outs: only the stop can end these.
  CannedReply stall = CannedReply::Pattern(10000);
  stall.fault = Fault::kStallBody;
  stall.faultAt = 3000;
  server_.SetReply("/stall", stall);
  CannedReply silent = CannedReply::Html(200, "late");
  silent.delayMs = 60000;
  server_.SetReply("/silent", silent);
  for (const char* path : {"/stall", "/silent"}) {
    SCOPED_TRACE(path);
    StopSignal signal;
    // While scope is alive, signal is the stop HttpAccess checks.
    ScopedStopSignal scope(&signal);
    // Counted before the thread starts, so WaitForRequests waits for this very request and not an
    // earlier one.
    const std::size_t before = server_.RequestCount();  // before the request can arrive
    std::thread stopper([&] {
      // Waits up to 5000 ms for the request to arrive, then 100 ms more so the transfer is under
      // way when the stop comes.
      server_.WaitForRequests(before + 1, 5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      signal.RequestStop();
    });
    auto start = Clock::now();
    ByteSet body = HttpAccess(Url(path));
    auto elapsed = Clock::now() - start;
    // Joined before the checks, so the thread never outlives signal.
    stopper.join();
    EXPECT_TRUE(body.empty());
    // Within half a second of the stop; generous slack for a loaded machine.
    EXPECT_LT(elapsed, std::chrono::seconds(3));
  }
  // Already stopped: nothing waits.
  StopSignal stopped;
  // Stopped before the call, so the request ends at once.
  stopped.RequestStop();
  ScopedStopSignal scope(&stopped);
  auto start = Clock::now();
  EXPECT_TRUE(HttpAccess(Url("/silent")).empty());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

// The request as lines: what a row of the table below expects, written out.
std::vector<std::string> RequestLines(const std::optional<HttpRequest>& r) {
  // No request built: the one line the table uses for that case.
  if (!r) return {"(nothing sent)"};
  char flags[16];
  // Flags as eight upper-case hex digits, the form of the rows' "flags" lines.
  std::snprintf(flags, sizeof flags, "%08X", static_cast<unsigned>(r->flags));
  std::vector<std::string> lines = {
      r->verb + " " + r->objectName + (r->http10 ? " HTTP/1.0" : " HTTP/1.1"),
      "server " + r->host + ":" + std::to_string(r->port), "agent " + r->agent,
      "proxy " + (r->proxyList.empty() ? std::string("(direct)") : r->proxyList),
      std::string("flags ") + flags};
  // One line per header, as SplitHeaderBlock divides the block.
  for (const Text& line : SplitHeaderBlock(r->headers)) lines.push_back(line);
  // A body line only for a request that sends one.
  if (r->sendsBody) lines.push_back("body " + AsText(r->body));
  return lines;
}

TEST(HttpAccessRequest, BuiltFromTheParametersAlone) {
  const Text cookies = "a=1";
  struct Row {
    const char* name;
    Text url;
    int method;
    Text bodyText;
    const Text* sendCookies;
    Text extraHeaders;
    bool noRedirect;
    ByteSet bodyBytes;
    Text proxy;
    std::vector<std::string> lines;
  };
  // The host name is lower-cased while Referer keeps the URL's case; an http URL without a port
  // uses 80; cookies and noRedirect over https change the flags; given bytes go out instead of the
  // text.
  const Row rows[] = {
      {.name = "a plain page fetch",
       .url = "http://Book.Example/b/1.html",
       .method = 0,
       .bodyText = "",
       .sendCookies = nullptr,
       .extraHeaders = "",
       .noRedirect = false,
       .bodyBytes = {},
       .proxy = "",
       .lines = {"GET /b/1.html HTTP/1.1", "server book.example:80",
                 "agent Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", "proxy (direct)",
                 "flags 80004010", "Accept: */*", "Referer: http://Book.Example/b/1.html",
                 "Accept-Language: zh-cn"}},
      {.name = "a POST with cookies over https, no redirects",
       .url = "https://web.example:8443/f?x=1",
       .method = 1,
       .bodyText = "q=2",
       .sendCookies = &cookies,
       .extraHeaders = "User-Agent: K/1",
       .noRedirect = true,
       .bodyBytes = {},
       .proxy = "",
       .lines = {"POST /f?x=1 HTTP/1.1", "server web.example:8443", "agent K/1", "proxy (direct)",
                 "flags 80A80010", "User-Agent: K/1", "Accept: */*",
                 "Referer: https://web.example:8443/f?x=1", "Accept-Language: zh-cn",
                 "Content-Type: application/x-www-form-urlencoded", "Cookie: a=1", "body q=2"}},
      {.name = "bytes win over the text; a proxy for http only",
       .url = "http://web.example/p",
       .method = 3,
       .bodyText = "text",
       .sendCookies = nullptr,
       .extraHeaders = "",
       .noRedirect = false,
       .bodyBytes = {'b', 'y'},
       .proxy = "127.0.0.1:3128",
       .lines = {"PUT /p HTTP/1.1", "server web.example:80",
                 "agent Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
                 "proxy http=127.0.0.1:3128", "flags 80004010", "Accept: */*",
                 "Referer: http://web.example/p", "Accept-Language: zh-cn", "body by"}},
      {.name = "another scheme",
       .url = "ftp://h/x",
       .method = 0,
       .bodyText = "",
       .sendCookies = nullptr,
       .extraHeaders = "",
       .noRedirect = false,
       .bodyBytes = {},
       .proxy = "",
       .lines = {"(nothing sent)"}},
      {.name = "a line break in the URL",
       .url = "http://h/x\r\nX: 1",
       .method = 0,
       .bodyText = "",
       .sendCookies = nullptr,
       .extraHeaders = "",
       .noRedirect = false,
       .bodyBytes = {},
       .proxy = "",
       .lines = {"(nothing sent)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(
        RequestLines(HttpAccessRequest(row.url, row.method, row.bodyText, row.sendCookies,
                                       row.extraHeaders, row.noRedirect, row.bodyBytes, row.proxy)),
        row.lines);
  }
}

// A response counts only with an HTTP/1.x status line and header lines
// after it: a block of a status line alone is what WinInet makes up for a
// response that had none.
TEST(HeaderBlock, StatusLineAndHeaderLines) {
  struct Row {
    Text block;
    bool statusLine;
    bool headerLines;
  };
  // StartsWithStatusLine wants "HTTP/1." in that case at the very start, one space and exactly
  // three digits; HTTP/2, two or four digits, two spaces, lower case and a leading space fail.
  // HasHeaderLines wants a header line after the first line and before the first blank line: a
  // status line alone has none, and in the GARBAGE row the blank line ends the block first.
  const Row rows[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, true},
      {"HTTP/1.0 404 Not Found\r\nX-A: 1\r\n\r\n", true, true},
      {"HTTP/1.1 204\r\nX-A: 1\r\n\r\n", true, true},  // no reason phrase
      {"HTTP/1.0 200 OK\r\n\r\n", true, false},        // WinInet's own for HTTP/0.9
      {"HTTP/1.1 200", true, false},
      {"GARBAGE\r\n\r\nHTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n", false, false},
      {"FOO BAR BAZ\r\nContent-Length: 5\r\n\r\n", false, true},
      {"HTTP/2 200\r\nX-A: 1\r\n\r\n", false, true},
      {"HTTP/1.1 20\r\n\r\n", false, false},
      {"HTTP/1.1 2000\r\n\r\n", false, false},
      {"HTTP/1.1  200 OK\r\n\r\n", false, false},
      {"http/1.1 200 OK\r\n\r\n", false, false},
      {" HTTP/1.1 200 OK\r\n\r\n", false, false},
      {"", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.block);
    EXPECT_EQ(StartsWithStatusLine(row.block), row.statusLine);
    EXPECT_EQ(HasHeaderLines(row.block), row.headerLines);
  }
}

TEST(HeaderValue, PartAfterTheFirstColonTrimmed) {
  struct Row {
    Text line;
    Text value;
  };
  // The value is everything after the first colon, trimmed at both ends; a line with no colon, or
  // an empty one, gives empty text.
  const Row rows[] = {
      {"User-Agent: Kestrin/1.0 ", "Kestrin/1.0"},
      {"Host: 127.0.0.1:80", "127.0.0.1:80"},  // the first colon only
      {"Empty:", ""},
      {"no colon here", ""},
      {":  lead", "lead"},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(HeaderValue(row.line), row.value) << row.line;
}

}  // namespace
}  // namespace kestrin
