// FetchPageText over the loopback server, and Utf8ToGbk on its own. Plain
// Chinese literals here are code page 936 bytes already (the compiler stores
// them so); the pages' UTF-8 is written as u8"" literals.
#include "web/page_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/http_test_support.h"
#include "text/utf8_bytes.h"
#include "tools/loopback/loopback_server.h"
#include "web/http_access.h"

namespace kestrin {
namespace {

using loopback::CannedReply;
using loopback::LoopbackServer;

ByteSet Bytes(const std::string& s) { return ByteSet(s.begin(), s.end()); }
ByteSet Bytes(std::u8string_view s) { return ByteSet(s.begin(), s.end()); }

class PageFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Started()); }
  LoopbackServer server_;
};

// The request HttpAccess builds when the page fetch hands the parameters on:
// each one supplied, a left-out one with its empty value.
HttpRequest HandedOn(const Text& url, std::optional<int> method = std::nullopt,
                     std::optional<bool> noRedirect = std::nullopt,
                     std::optional<Text> proxy = std::nullopt) {
  const Text noCookies;
  return HttpAccessRequest(url, method.value_or(0), "", &noCookies, "", noRedirect.value_or(false),
                           {}, proxy.value_or(""))
      .value_or(HttpRequest());
}

TEST_F(PageFetchTest, UrlAloneIsAPlainGetWithoutCookies) {
  // A page with a cookie set by it.
  server_.SetReply("/book/975.html", CannedReply::Html(200, Utf8Bytes(u8"<title>三体</title>"),
                                                       {"Set-Cookie: sid=42; Path=/"}));
  const Text url = server_.Url("/book/975.html");
  EXPECT_EQ(FetchPageText(url), "<title>三体</title>");
  const HttpRequest sent = HandedOn(url);
  EXPECT_EQ(sent.flags, kFlagReload | kFlagNeedFile | kFlagNoCookies | kFlagIgnoreRedirectToHttps);
  EXPECT_EQ(sent.agent, "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
  EXPECT_TRUE(sent.proxyList.empty());
  EXPECT_EQ(sent.headers, "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn");
  EXPECT_EQ(server_.LastRequest().Header("Referer").value_or(""), url);
  // The cookie just set is neither stored nor sent back.
  FetchPageText(url);
  EXPECT_FALSE(server_.LastRequest().Header("Cookie").has_value());

  // No merge, though sendCookies counts as supplied: the caller's received
  // cookies are the collected items alone.
  Text received;
  FetchPageText(url, std::nullopt, std::nullopt, nullptr, &received);
  EXPECT_EQ(received, "sid=42");
}

TEST_F(PageFetchTest, OptionalParametersReachHttpAccessAsSupplied) {
  server_.SetReply("/p", CannedReply::Html(200, "ok", {"Set-Cookie: new=1"}));
  Text send = "old=1", received, extra, headers;
  EXPECT_EQ(FetchPageText(server_.Url("/p"), std::nullopt, std::nullopt, &send, &received, &extra,
                          &headers, std::nullopt, nullptr, std::nullopt, true),
            "ok");
  EXPECT_EQ(received, "new=1; old=1");  // merged, in the caller's own variables
  EXPECT_EQ(send, "new=1; old=1");
  EXPECT_EQ(server_.LastRequest().Header("Cookie").value_or(""), "old=1");
  EXPECT_NE(extra.find("\r\nCookie: old=1"), Text::npos);
  EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

  // A POST through the page fetch.
  FetchPageText(server_.Url("/p"), 1, Text("q=1"));
  EXPECT_EQ(server_.LastRequest().method, "POST");
  EXPECT_EQ(server_.LastRequest().body, "q=1");
}

TEST_F(PageFetchTest, EachOptionalParameterHandedOn) {
  server_.SetDefaultReply(CannedReply::Html(200, "ok"));
  const Text url = server_.Url("/q");
  const std::uint32_t base =
      kFlagReload | kFlagNeedFile | kFlagNoCookies | kFlagIgnoreRedirectToHttps;
  struct Row {
    const char* name;
    std::optional<int> method;
    std::optional<bool> noRedirect;
    std::optional<Text> proxy;
    const char* verb;
    std::uint32_t flags;
    Text proxyList;
  };
  const Row rows[] = {
      {.name = "nothing supplied",
       .method = std::nullopt,
       .noRedirect = std::nullopt,
       .proxy = std::nullopt,
       .verb = "GET",
       .flags = base,
       .proxyList = ""},
      {.name = "noRedirect",
       .method = std::nullopt,
       .noRedirect = true,
       .proxy = std::nullopt,
       .verb = "GET",
       .flags = base | kFlagNoAutoRedirect,
       .proxyList = ""},
      {.name = "method 7",
       .method = 7,
       .noRedirect = std::nullopt,
       .proxy = std::nullopt,
       .verb = "CONNECT",
       .flags = base,
       .proxyList = ""},
      {.name = "method 8 clamps to GET",
       .method = 8,
       .noRedirect = std::nullopt,
       .proxy = std::nullopt,
       .verb = "GET",
       .flags = base,
       .proxyList = ""},
      {.name = "proxy for http only",
       .method = std::nullopt,
       .noRedirect = std::nullopt,
       .proxy = Text("127.0.0.1:1"),
       .verb = "GET",
       .flags = base,
       .proxyList = "http=127.0.0.1:1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.ClearRequests();
    FetchPageText(url, row.method, std::nullopt, nullptr, nullptr, nullptr, nullptr, row.noRedirect,
                  nullptr, row.proxy);
    const HttpRequest sent = HandedOn(url, row.method, row.noRedirect, row.proxy);
    EXPECT_EQ(sent.verb, row.verb);
    EXPECT_EQ(sent.flags, row.flags);
    EXPECT_EQ(sent.proxyList, row.proxyList);
    if (!row.proxy && server_.RequestCount() == 1u) {
      EXPECT_EQ(server_.LastRequest().method, row.verb);  // and on the wire
    }
  }
  // The caller's bodyBytes are written back with the text's bytes.
  ByteSet bytes;
  FetchPageText(url, 1, Text("t=1"), nullptr, nullptr, nullptr, nullptr, std::nullopt, &bytes);
  EXPECT_EQ(bytes, Bytes("t=1"));
  EXPECT_EQ(server_.LastRequest().body, "t=1");
}

TEST_F(PageFetchTest, BodiesOfAnyStatusAndFailures) {
  server_.SetReply("/missing", CannedReply::Html(404, Utf8Bytes(u8"无")));
  server_.SetReply("/nul", CannedReply::Html(200, std::string("ab\0cd", 5)));
  server_.SetReply("/empty", CannedReply::Html(200, ""));
  const int gonePort = ClosedPort();
  struct Row {
    const char* name;
    Text url;
    Text text;
  };
  const Row rows[] = {
      {"an error page is a page", server_.Url("/missing"), "无"},
      {"text ends at a NUL", server_.Url("/nul"), "ab"},
      {"empty body", server_.Url("/empty"), ""},
      {"no server", "http://127.0.0.1:" + std::to_string(gonePort) + "/", ""},
      {"not http", "ftp://127.0.0.1/", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(FetchPageText(row.url), row.text) << row.name;
}

TEST(Utf8ToGbk, ConvertsReplacesAndCuts) {
  struct Row {
    const char* name;
    std::u8string utf8;
    Text gbk;
  };
  const Row rows[] = {
      {"empty", u8"", ""},
      {"ASCII unchanged", u8"<a href=\"/book/1.html\">", "<a href=\"/book/1.html\">"},
      {"Chinese to two bytes", u8"中文", "中文"},
      {"punctuation and the full-width space", u8"·—\u3000", "·—　"},
      // 936 holds the euro sign as the lone byte 0x80, which every Text scan
      // takes for a lead byte: the "<" after it would vanish into it.
      {"euro sign, a single byte in 936, becomes ?", u8"€", "?"},
      {"a marker right after the euro sign survives", u8"€<h1>", "?<h1>"},
      // 亐 is 0x81 0x80 in 936: a trail byte of 0x80 is no euro sign.
      {"a trail byte of 0x80 stays", u8"亐<h1>", "亐<h1>"},
      {"euro sign after two-byte characters, one with a 0x80 trail", u8"中文亐€<h1>€",
       "中文亐?<h1>?"},
      {"ends at the first NUL", std::u8string(u8"ab\0中", 6), "ab"},
      {"NUL first", std::u8string(u8"\0ab", 3), ""},
      {"byte-order mark kept, as 936 has none", u8"\uFEFFa", "?a"},
      {"a character 936 lacks (Thai)", u8"ก", "?"},
      {"beyond U+FFFF: one per UTF-16 unit", u8"😀a", "??a"},
      // Not UTF-8: the bytes written out.
      {"invalid byte inside",
       u8"a\xFF"
       u8"b",
       "a?b"},
      {"lone continuation byte", u8"\x80", "?"},
      {"cut-off sequence at the end", u8"a\xE4\xB8", "a?"},
      {"cut-off sequence before ASCII",
       u8"\xE4\xB8"
       u8"a中",
       "?a中"},
      {"overlong form", u8"\xC0\xAF", "??"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ByteSet input = Bytes(row.utf8);
    EXPECT_EQ(Utf8ToGbk(input), row.gbk);
    EXPECT_EQ(input, Bytes(row.utf8));  // the input is not changed
  }
}

TEST(Utf8ToGbk, LargeMixedPage) {
  // Long enough to cross any internal buffer size, with an invalid byte far in.
  std::string utf8, gbk;
  for (int i = 0; i < 50000; ++i) {
    utf8 += Utf8Bytes(u8"第") + std::to_string(i) + Utf8Bytes(u8"集 ");
    gbk += "第" + std::to_string(i) + "集 ";
  }
  utf8 +=
      "\xFF"
      "end";
  gbk += "?end";
  EXPECT_EQ(Utf8ToGbk(Bytes(utf8)), gbk);
}

}  // namespace
}  // namespace kestrin
