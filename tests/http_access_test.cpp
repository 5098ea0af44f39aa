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

const Text kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr std::uint32_t kBaseFlags = kFlagReload | kFlagNeedFile;

std::string LowerName(const std::string& line) { return LowerHeaderName(line); }

// The request on the wire. The block's lines go out as WinInet sends them: a
// later line of a name replaces an earlier one in its place, and a
// User-Agent line stands where the agent's own would. With libcurl the whole
// request is compared byte for byte (request line, Host, User-Agent, the
// lines, Content-Length with a body); with WinInet the same lines, except
// that WinInet places its own Content-Length where it likes.
void ExpectWire(const RecordedRequest& got, const std::string& requestLine, const std::string& host,
                const std::string& agent, const std::string& block, const std::string& body,
                bool sendsBody) {
  std::vector<std::string> blockLines;
  for (const std::string& line : SplitHeaderBlock(block)) {
    auto same = std::find_if(blockLines.begin(), blockLines.end(),
                             [&](const std::string& l) { return LowerName(l) == LowerName(line); });
    if (same != blockLines.end()) {
      *same = line;
    } else {
      blockLines.push_back(line);
    }
  }
  std::vector<std::string> lines = {"Host: " + host};
  auto ua = std::find_if(blockLines.begin(), blockLines.end(),
                         [](const std::string& l) { return LowerName(l) == "user-agent"; });
  if (ua != blockLines.end()) {
    lines.push_back(*ua);
    blockLines.erase(ua);
  } else {
    lines.push_back("User-Agent: " + agent);
  }
  lines.insert(lines.end(), blockLines.begin(), blockLines.end());
  std::string length = "Content-Length: " + std::to_string(body.size());
  if (kWinInet) {
    std::vector<std::string> sent = got.HeaderLines();
    auto it = std::find(sent.begin(), sent.end(), length);
    if (sendsBody) {
      EXPECT_NE(it, sent.end()) << got.raw;
      if (it != sent.end()) sent.erase(it);
    }
    EXPECT_EQ(got.raw.substr(0, got.raw.find("\r\n")), requestLine);
    EXPECT_EQ(sent, lines) << got.raw;
    EXPECT_EQ(got.body, body);
  } else {
    std::string expected = requestLine + "\r\n";
    for (const std::string& l : lines) expected += l + "\r\n";
    if (sendsBody) expected += length + "\r\n";
    expected += "\r\n" + body;
    EXPECT_EQ(got.raw, expected);
  }
}

class HttpAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Started()); }
  Text Url(const std::string& path) const { return server_.Url(path); }

  LoopbackServer server_;
};

TEST_F(HttpAccessTest, HeaderBlockAgentFlagsAndWire) {
  server_.SetDefaultReply(CannedReply::Html(200, "ok"));
  const Text url = Url("/form?id=1");
  struct Row {
    const char* name;
    std::optional<int> method;
    Text extra;                   // the caller's extraHeaders
    std::optional<Text> cookies;  // sendCookies, nullopt: not supplied
    std::optional<Text> bodyText;
    const char* verb;
    Text block;  // "{url}" stands for the URL
    Text agent;
    bool wire = true;  // the agent is fit for the wire
  };
  const Text std3 = "Accept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn";
  const Row rows[] = {
      {"page fetch", 0, "", std::nullopt, std::nullopt, "GET", std3, kDefaultAgent},
      {"caller's Referer stays, no second one", 0, "Referer: http://r.example/", std::nullopt,
       std::nullopt, "GET", "Referer: http://r.example/\r\nAccept: */*\r\nAccept-Language: zh-cn",
       kDefaultAgent},
      // The search is case-sensitive, so Accept is added; on the wire the later
      // line of the name replaces the earlier in its place.
      {"lower-case accept", 0, "accept: text/html", std::nullopt, std::nullopt, "GET",
       "accept: text/html\r\n" + std3, kDefaultAgent},
      {"POST gets the form type", 1, "", std::nullopt, Text("a=1&b=2"), "POST",
       std3 + "\r\nContent-Type: application/x-www-form-urlencoded", kDefaultAgent},
      {"POST renames content-type", 1, "content-type: text/plain", std::nullopt, Text("x"), "POST",
       "Content-Type: text/plain\r\n" + std3, kDefaultAgent},
      {"PUT gets no content type", 3, "", std::nullopt, Text("put me"), "PUT", std3, kDefaultAgent},
      {"DELETE with an empty body", 5, "", std::nullopt, std::nullopt, "DELETE", std3,
       kDefaultAgent},
      {"method 9 is a GET", 9, "", std::nullopt, Text("dropped"), "GET", std3, kDefaultAgent},
      {"method -1 is a GET", -1, "", std::nullopt, Text("dropped"), "GET", std3, kDefaultAgent},
      {"User-Agent line is the agent and stays", 0, "User-Agent: Kestrin-Test/1.0", std::nullopt,
       std::nullopt, "GET", "User-Agent: Kestrin-Test/1.0\r\n" + std3, "Kestrin-Test/1.0"},
      {"lower-case user-agent alone", 0, "user-agent: lower/2.0", std::nullopt, std::nullopt, "GET",
       "user-agent: lower/2.0\r\n" + std3, "lower/2.0"},
      // Everything after the block's first colon, whichever line holds it.
      {"lower-case user-agent among others", 0, "X-Tag: t1\r\nuser-agent: lower/2.0", std::nullopt,
       std::nullopt, "GET", "X-Tag: t1\r\nuser-agent: lower/2.0\r\n" + std3,
       "t1\r\nuser-agent: lower/2.0", false},
      {"cookie text", 0, "", Text("a=1; b=2"), std::nullopt, "GET", std3 + "\r\nCookie: a=1; b=2",
       kDefaultAgent},
      {"whole Cookie line", 0, "", Text("Cookie: x=9"), std::nullopt, "GET",
       std3 + "\r\nCookie: x=9", kDefaultAgent},
      {"cookies supplied empty", 0, "", Text(""), std::nullopt, "GET", std3, kDefaultAgent},
      {"POST with cookies", 1, "", Text("s=1"), Text("q"), "POST",
       std3 + "\r\nContent-Type: application/x-www-form-urlencoded\r\nCookie: s=1", kDefaultAgent},
      // A HEAD sends its body as the other verbs do, and its answer has none.
      {"HEAD sends its body", 2, "", std::nullopt, Text("hb"), "HEAD", std3, kDefaultAgent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Text extra = row.extra;
    Text cookies = row.cookies.value_or("");
    const std::optional<HttpRequest> built =
        HttpAccessRequest(url, row.method.value_or(0), row.bodyText.value_or(""),
                          row.cookies ? &cookies : nullptr, extra, false, {}, "");
    Text expectedBlock = row.block;
    if (std::size_t at = expectedBlock.find("{url}"); at != Text::npos)
      expectedBlock.replace(at, 5, url);
    ByteSet body = HttpAccess(url, row.method, row.bodyText, row.cookies ? &cookies : nullptr,
                              nullptr, &extra);
    EXPECT_EQ(AsText(body), std::string(row.verb) == "HEAD" ? "" : "ok");
    EXPECT_EQ(extra, expectedBlock);  // completed in the caller's variable
    ASSERT_TRUE(built.has_value());
    const HttpRequest& r = *built;
    EXPECT_EQ(r.headers, expectedBlock);
    EXPECT_EQ(r.agent, row.agent);
    EXPECT_EQ(r.verb, row.verb);
    EXPECT_EQ(r.flags,
              kBaseFlags | (row.cookies ? kFlagNoCookies : 0) | kFlagIgnoreRedirectToHttps);
    EXPECT_EQ(r.host, "127.0.0.1");
    EXPECT_EQ(r.port, server_.Port());
    EXPECT_EQ(r.objectName, "/form?id=1");
    EXPECT_TRUE(r.proxyList.empty());  // direct
    const bool sendsBody = std::string(row.verb) != "GET";
    const std::string sentBody = sendsBody ? row.bodyText.value_or("") : "";
    if (row.wire) {
      ExpectWire(server_.LastRequest(), std::string(row.verb) + " /form?id=1 HTTP/1.1",
                 server_.HostPort(), row.agent, expectedBlock, sentBody, sendsBody);
    }
  }
}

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
      {"http with a proxy: http only", "http://127.0.0.1:1/a", refused, std::nullopt,
       kBaseFlags | kFlagIgnoreRedirectToHttps, true, "http=127.0.0.1:1", 1, "/a"},
      {"upper-case HTTPS: secure, proxy as given", "HTTPS://127.0.0.1:1/B?c=D", refused,
       std::nullopt, kBaseFlags | kFlagSecure, true, "127.0.0.1:1", 1, "/B?c=D"},
      {"mixed-case Https", "Https://127.0.0.1:1", std::nullopt, std::nullopt,
       kBaseFlags | kFlagSecure, false, "", 1, "/"},
      {"no scheme counts as http", "127.0.0.1:1/x", Text(""), false,
       kBaseFlags | kFlagIgnoreRedirectToHttps, false, "", 1, "/x"},
      {"noRedirect", "http://127.0.0.1:1/", std::nullopt, true,
       kBaseFlags | kFlagNoAutoRedirect | kFlagIgnoreRedirectToHttps, false, "", 1, "/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Text headers;
    ByteSet body = HttpAccess(row.url, std::nullopt, std::nullopt, nullptr, nullptr, nullptr,
                              &headers, row.noRedirect, nullptr, row.proxy);
    EXPECT_TRUE(body.empty());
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

TEST_F(HttpAccessTest, ProxyReceivesTheAbsoluteForm) {
  server_.SetDefaultReply(CannedReply::Html(200, "via proxy"));
  ByteSet body =
      HttpAccess("http://book.example/x?y=1", std::nullopt, std::nullopt, nullptr, nullptr, nullptr,
                 nullptr, std::nullopt, nullptr, Text(server_.HostPort()));
  EXPECT_EQ(AsText(body), "via proxy");
  RecordedRequest got = server_.LastRequest();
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
    server_.ClearRequests();
    const Text url = Url(row.path);
    Text extra;
    EXPECT_EQ(AsText(HttpAccess(url, std::nullopt, std::nullopt, nullptr, nullptr, &extra)), "ok");
    ASSERT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(server_.LastRequest().target, row.target);
    EXPECT_EQ(server_.LastRequest().Header("Referer").value_or(""), url);  // the URL as given
  }
}

TEST_F(HttpAccessTest, RedirectedVerbAndBody) {
  // 301, 302 and 303 go on as a GET without a body, but for GET and HEAD;
  // 307 and 308 repeat the request.
  server_.SetReply("/to", CannedReply::Html(200, "there"));
  for (int status : {301, 302, 303, 307, 308})
    server_.SetReply("/r" + std::to_string(status), CannedReply::Redirect(status, "/to"));
  struct Row {
    int method;
    int status;
    const char* verb;  // of the second request
    const char* body;  // of the second request
  };
  const Row rows[] = {
      {1, 302, "GET", ""},      {3, 302, "GET", ""},     {5, 303, "GET", ""},
      {4, 301, "GET", ""},      {3, 307, "PUT", "data"}, {1, 308, "POST", "data"},
      {2, 302, "HEAD", "data"}, {0, 303, "GET", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.method) + " " + std::to_string(row.status));
    server_.ClearRequests();
    ByteSet body = HttpAccess(Url("/r" + std::to_string(row.status)), row.method, Text("data"));
    EXPECT_EQ(AsText(body), row.method == 2 ? "" : "there");
    ASSERT_EQ(server_.RequestCount(), 2u);
    RecordedRequest second = server_.Requests()[1];
    EXPECT_EQ(second.method, row.verb);
    EXPECT_EQ(second.target, "/to");
    EXPECT_EQ(second.body, row.body);
    EXPECT_EQ(second.Header("Content-Length").has_value(), std::string(row.verb) != "GET")
        << second.raw;
  }
}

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
    EXPECT_EQ(second.Header("Referer").value_or(""), Url(row.path));  // the block's own line
  }
}

TEST_F(HttpAccessTest, ResponsesWithoutABodyOrWithoutALength) {
  // Straight through the engine, to see that nothing was abandoned: a
  // client that waited for a body here would sit out the idle time-out.
  auto stalled = [](std::string head) {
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
  chunked.rawHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  chunked.body = "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n";
  CannedReply http10;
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
    request.flags = kBaseFlags | kFlagNoCookies | kFlagIgnoreRedirectToHttps;
    request.headers = "Accept: */*";
    request.sendsBody = std::string(row.verb) != "GET";
    ByteSet body;
    HttpResponse result =
        PerformRequest(request, [&body](const std::uint8_t* data, std::size_t size, std::int64_t) {
          body.insert(body.end(), data, data + size);
          return true;
        });
    EXPECT_TRUE(result.opened);
    EXPECT_FALSE(result.stopped || result.idle || result.refused);  // nothing abandoned
    EXPECT_EQ(AsText(body), row.body);
    EXPECT_EQ(result.rawHeaders, row.headers);
  }
}

TEST_F(HttpAccessTest, BodyBytesTakePrecedenceAndAreWrittenBack) {
  server_.SetDefaultReply(CannedReply::Html(200, "ok"));
  // Given bytes, NUL included, win over the text.
  ByteSet bytes = {'a', 0x00, 0xFF, 'z'};
  HttpAccess(Url("/b"), 1, Text("ignored"), nullptr, nullptr, nullptr, nullptr, std::nullopt,
             &bytes);
  EXPECT_EQ(server_.LastRequest().body, std::string("a\0\xFFz", 4));
  EXPECT_EQ(bytes, (ByteSet{'a', 0x00, 0xFF, 'z'}));
  // Empty bytes are replaced by the text, and the caller sees it.
  ByteSet empty;
  HttpAccess(Url("/b"), 3, Text("t=1"), nullptr, nullptr, nullptr, nullptr, std::nullopt, &empty);
  EXPECT_EQ(server_.LastRequest().body, "t=1");
  EXPECT_EQ(AsText(empty), "t=1");
  // A GET sends neither, and leaves the bytes alone.
  ByteSet untouched;
  HttpAccess(Url("/b"), 0, Text("t=1"), nullptr, nullptr, nullptr, nullptr, std::nullopt,
             &untouched);
  EXPECT_EQ(server_.LastRequest().body, "");
  EXPECT_TRUE(untouched.empty());
}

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
    if (row.curlOnly && kWinInet) continue;
    SCOPED_TRACE(row.name);
    server_.SetReply("/c", CannedReply::Html(200, "x", row.lines));
    // Supplied empty and no merge: the collected items come back as they are,
    // and nothing goes into the process-wide store.
    Text send, received = "stale";
    HttpAccess(Url("/c"), std::nullopt, std::nullopt, &send, &received, nullptr, nullptr,
               std::nullopt, nullptr, std::nullopt, false);
    EXPECT_EQ(received, row.expected);
    EXPECT_EQ(send, "");
  }
}

TEST_F(HttpAccessTest, MergeFollowsSendCookiesAndAutoMerge) {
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
  const Row rows[] = {
      {"merged by default", Text("a=0; z=9"), std::nullopt, "a=1; b=2; z=9", "a=1; b=2; z=9",
       "a=0; z=9"},
      {"merge switched off", Text("a=0; z=9"), false, "a=1; b=2", "a=0; z=9", "a=0; z=9"},
      {"supplied empty still merges", Text(""), std::nullopt, "a=1; b=2", "a=1; b=2", nullptr},
      {"autoMerge without sendCookies: no merge", std::nullopt, true, "a=1; b=2", "", nullptr},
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
      EXPECT_FALSE(line.has_value()) << *line;
    }
  }
}

TEST_F(HttpAccessTest, ProcessCookieStoreOnlyWithoutSendCookies) {
  server_.SetReply("/jar/set", CannedReply::Html(200, "x", {"Set-Cookie: jar1=v1; Path=/jar"}));
  server_.SetReply("/jar/set2", CannedReply::Html(200, "x", {"Set-Cookie: jar2=v2; Path=/jar"}));
  server_.SetReply("/jar/echo", CannedReply::Html(200, "x"));
  auto cookieLine = [this] { return server_.LastRequest().Header("Cookie").value_or("(none)"); };

  HttpAccess(Url("/jar/set"));
  HttpAccess(Url("/jar/echo"));
  EXPECT_EQ(cookieLine(), "jar1=v1");  // sent back by the store
  Text none;
  HttpAccess(Url("/jar/echo"), std::nullopt, std::nullopt, &none);
  EXPECT_EQ(cookieLine(), "(none)");  // NO_COOKIES: the store is not consulted
  HttpAccess(Url("/jar/set2"), std::nullopt, std::nullopt, &none);
  HttpAccess(Url("/jar/echo"));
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
  const Row rows[] = {
      {"followed", "/r", false, "arrived", "HTTP/1.1 200 OK\r\n", 2},
      {"noRedirect returns the redirect itself", "/r", true, "moved", "HTTP/1.1 302 Found\r\n", 1},
      {"a loop ends after ten redirects", "/loop", false, "", "HTTP/1.1 302 Found\r\n", 11},
      {"never to file:", "/tofile", false, "", "HTTP/1.1 302 Found\r\n", 1},
      {"never to ftp:", "/toftp", false, "", "HTTP/1.1 301 Moved Permanently\r\n", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.ClearRequests();
    Text headers, send, received;
    ByteSet body = HttpAccess(Url(row.path), std::nullopt, std::nullopt, &send, &received, nullptr,
                              &headers, row.noRedirect);
    EXPECT_EQ(AsText(body), row.body);
    EXPECT_EQ(headers.rfind(row.statusLine, 0), 0u) << headers.substr(0, 80);
    EXPECT_EQ(server_.RequestCount(), row.requests);
  }
  // The redirect's own headers come back with noRedirect.
  Text headers;
  HttpAccess(Url("/r"), std::nullopt, std::nullopt, nullptr, nullptr, nullptr, &headers, true);
  EXPECT_NE(headers.find("\r\nLocation: /target\r\n"), Text::npos);
}

TEST_F(HttpAccessTest, NothingWrittenWhenNoHandleOpens) {
  struct Row {
    const char* url;
    bool reachesTransport;  // refused there rather than before
  };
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
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(HttpAccessTest, FailedConnectionStillWritesTheOutValues) {
  const Text url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/p";
  Text send = "a=1", received = "r", extra, headers;
  ByteSet body = HttpAccess(url, std::nullopt, std::nullopt, &send, &received, &extra, &headers);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(headers, Text(5000, ' '));  // the buffer as it started
  EXPECT_EQ(extra, "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\nCookie: a=1");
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
      r.headers.push_back("X-F: " + std::string(std::max<std::size_t>(line, 7) - 7, 'f'));
      used += std::max<std::size_t>(line, 7);
    }
    return r;
  };
  struct Row {
    std::size_t total;
    bool fits;
  };
  for (Row row : {Row{4998, true}, Row{4999, true}, Row{5000, false}, Row{7000, false}}) {
    SCOPED_TRACE(row.total);
    server_.SetReply("/h", replyOfSize(row.total));
    Text headers, send, received;
    ByteSet body = HttpAccess(Url("/h"), std::nullopt, std::nullopt, &send, &received, nullptr,
                              &headers, std::nullopt, nullptr, std::nullopt, false);
    EXPECT_EQ(AsText(body), "x");
    if (row.fits) {
      EXPECT_EQ(headers.size(), row.total);
      EXPECT_EQ(headers.substr(headers.size() - 4), "\r\n\r\n");
      EXPECT_EQ(received, "big=1");
    } else {
      EXPECT_EQ(headers, Text(5000, ' '));
      EXPECT_EQ(received, "");
    }
  }
}

TEST_F(HttpAccessTest, FaultyBodies) {
  CannedReply cut = CannedReply::Pattern(10000);
  cut.fault = Fault::kShortBody;
  cut.faultAt = 4000;
  server_.SetReply("/cut", cut);
  CannedReply stall = CannedReply::Pattern(10000);
  stall.fault = Fault::kStallBody;
  stall.faultAt = 3000;
  server_.SetReply("/stall", stall);
  CannedReply silent = CannedReply::Html(200, "late");
  silent.delayMs = 30000;
  server_.SetReply("/silent", silent);
  CannedReply endless;
  endless.fault = Fault::kEndlessBody;
  server_.SetReply("/endless", endless);
  CannedReply trickle = CannedReply::Pattern(24);
  trickle.fault = Fault::kTrickle;
  trickle.trickleBytes = 3;
  trickle.trickleDelayMs = 150;
  server_.SetReply("/trickle", trickle);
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
      {"exactly 64 MiB", "/64m", std::size_t{64} << 20},
      {"one byte over 64 MiB", "/64m+1", 0},
      {"garbage before the status line", "/garbage-first", 0},
      {"garbage status line", "/garbage-status", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ByteSet body = HttpAccess(kShortTimeouts, Url(row.path));
    EXPECT_EQ(body.size(), row.size);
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
    ScopedStopSignal scope(&signal);
    const std::size_t before = server_.RequestCount();  // before the request can arrive
    std::thread stopper([&] {
      server_.WaitForRequests(before + 1, 5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      signal.RequestStop();
    });
    auto start = Clock::now();
    ByteSet body = HttpAccess(Url(path));
    auto elapsed = Clock::now() - start;
    stopper.join();
    EXPECT_TRUE(body.empty());
    // Within half a second of the stop; generous slack for a loaded machine.
    EXPECT_LT(elapsed, std::chrono::seconds(3));
  }
  // Already stopped: nothing waits.
  StopSignal stopped;
  stopped.RequestStop();
  ScopedStopSignal scope(&stopped);
  auto start = Clock::now();
  EXPECT_TRUE(HttpAccess(Url("/silent")).empty());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

// The request as lines: what a row of the table below expects, written out.
std::vector<std::string> RequestLines(const std::optional<HttpRequest>& r) {
  if (!r) return {"(nothing sent)"};
  char flags[16];
  std::snprintf(flags, sizeof flags, "%08X", static_cast<unsigned>(r->flags));
  std::vector<std::string> lines = {
      r->verb + " " + r->objectName + (r->http10 ? " HTTP/1.0" : " HTTP/1.1"),
      "server " + r->host + ":" + std::to_string(r->port), "agent " + r->agent,
      "proxy " + (r->proxyList.empty() ? std::string("(direct)") : r->proxyList),
      std::string("flags ") + flags};
  for (const Text& line : SplitHeaderBlock(r->headers)) lines.push_back(line);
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
  const Row rows[] = {
      {"a plain page fetch",
       "http://Book.Example/b/1.html",
       0,
       "",
       nullptr,
       "",
       false,
       {},
       "",
       {"GET /b/1.html HTTP/1.1", "server book.example:80",
        "agent Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", "proxy (direct)",
        "flags 80004010", "Accept: */*", "Referer: http://Book.Example/b/1.html",
        "Accept-Language: zh-cn"}},
      {"a POST with cookies over https, no redirects",
       "https://web.example:8443/f?x=1",
       1,
       "q=2",
       &cookies,
       "User-Agent: K/1",
       true,
       {},
       "",
       {"POST /f?x=1 HTTP/1.1", "server web.example:8443", "agent K/1", "proxy (direct)",
        "flags 80A80010", "User-Agent: K/1", "Accept: */*",
        "Referer: https://web.example:8443/f?x=1", "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded", "Cookie: a=1", "body q=2"}},
      {"bytes win over the text; a proxy for http only",
       "http://web.example/p",
       3,
       "text",
       nullptr,
       "",
       false,
       {'b', 'y'},
       "127.0.0.1:3128",
       {"PUT /p HTTP/1.1", "server web.example:80",
        "agent Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", "proxy http=127.0.0.1:3128",
        "flags 80004010", "Accept: */*", "Referer: http://web.example/p", "Accept-Language: zh-cn",
        "body by"}},
      {"another scheme", "ftp://h/x", 0, "", nullptr, "", false, {}, "", {"(nothing sent)"}},
      {"a line break in the URL",
       "http://h/x\r\nX: 1",
       0,
       "",
       nullptr,
       "",
       false,
       {},
       "",
       {"(nothing sent)"}},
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
