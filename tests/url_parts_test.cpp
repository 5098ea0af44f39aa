#include "web/url_parts.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrin {
namespace {

TEST(UrlParts, HostPortPath) {
  struct Row {
    Text url;
    Text host;
    Text hostWithPort;
    int port;
    Text path;
  };
  const Row rows[] = {
      {"http://Example.COM/Book/1.html", "example.com", "example.com", 80, "/Book/1.html"},
      {"HTTPS://example.com:844/a/b?c=D", "example.com", "example.com:844", 844, "/a/b?c=D"},
      {"https://example.com", "example.com", "example.com", 443, "/"},
      {"example.com/x.html", "example.com", "example.com", 80, "/x.html"},
      {"example.com", "example.com", "example.com", 80, "/"},
      // No scheme, but one later on: the later one is taken.
      {"example.com/?u=http://other.example/", "other.example", "other.example", 80, "/"},
      {"http://10.0.0.1:81/", "10.0.0.1", "10.0.0.1:81", 81, "/"},
      {"http://example.com:/x", "example.com", "example.com:", 0, "/x"},
      {"http://example.com?a=1", "example.com?a=1", "example.com?a=1", 80, "/"},
      {"ftp://example.com/x", "ftp", "ftp:", 0, "//example.com/x"},
      {"", "", "", 80, "/"},
      // Beyond the table: a host found case-insensitively in the URL, and
      // the scheme only read from the first bytes.
      {"HTTP://WWW.A.CN/P/Q?X=Y", "www.a.cn", "www.a.cn", 80, "/P/Q?X=Y"},
      {"https://a.cn:8443", "a.cn", "a.cn:8443", 8443, "/"},
      {"http://a.cn:1:2/", "a.cn", "a.cn:1:2", 2, "/"},
      {"http://[::1]:8080/x", "[", "[::1]:8080", 8080, "/x"},
      {"127.0.0.1:8975/book/975.html", "127.0.0.1", "127.0.0.1:8975", 8975, "/book/975.html"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(UrlHost(r.url), r.host);
    EXPECT_EQ(UrlHost(r.url, std::nullopt, true), r.hostWithPort);
    EXPECT_EQ(UrlPort(r.url), r.port);
    EXPECT_EQ(UrlPath(r.url), r.path);
  }
}

TEST(UrlParts, HostOptions) {
  struct Row {
    const char* what;
    Text url;
    std::optional<bool> domainOnly;
    std::optional<bool> keepPort;
    std::optional<int> levels;
    Text want;
  };
  const std::nullopt_t no = std::nullopt;
  const Text deep = "http://a.example.com.cn:81/x";
  const Row rows[] = {
      {"scheme walk, domain only", "http://sub.example.com/", true, no, no, "example.com"},
      {"one label", "http://localhost/", true, no, no, "localhost"},
      {"trailing dot adds no label", "http://sub.example.com./", true, no, no, "example.com"},
      {"IPv4 cut like a name", "http://10.0.0.1/", true, no, no, "0.1"},
      {"domain only keeps the port", "http://sub.example.com:81/", true, true, no,
       "example.com:81"},
      {"domain only, false given", "http://sub.example.com/", false, no, no, "sub.example.com"},
      {"levels 2, domain only", deep, true, no, 2, "example.com.cn"},
      {"levels 2", deep, no, no, 2, "a.example.com.cn"},
      {"levels 1, domain only", deep, true, no, 1, "com.cn"},
      {"levels 1", deep, no, no, 1, "example.com.cn"},
      {"levels 0, domain only", deep, true, no, 0, "cn"},
      {"levels 0", deep, no, no, 0, "com.cn"},
      {"levels 2, domain only, port", deep, true, true, 2, "example.com.cn:81"},
      {"levels 2, port", deep, no, true, 2, "a.example.com.cn:81"},
      {"levels 1, domain only, port", deep, true, true, 1, "com.cn:81"},
      {"levels 1, port", deep, no, true, 1, "example.com.cn:81"},
      {"levels 0, domain only, port", deep, true, true, 0, "cn:81"},
      {"levels 0, port", deep, no, true, 0, "com.cn:81"},
      // A negative levels is given, so it still picks the level walk.
      {"levels -3 acts as 0", deep, no, no, -3, "com.cn"},
      {"levels beyond the labels", deep, true, no, 1000000000, "a.example.com.cn"},
      {"scheme-less, levels 1, domain only", "example.com", true, no, 1, "example.com"},
      {"scheme-less, levels 1", "example.com", no, no, 1, "example.com"},
      {"level walk drops https:// anywhere", "HTTPS://x.a.b/y", no, no, 0, "a.b"},
      // In the level walk a "." in the last byte is never counted.
      {"trailing dot", "http://a.b.c./", true, no, 0, "c."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(UrlHost(r.url, r.domainOnly, r.keepPort, r.levels), r.want);
  }
}

}  // namespace
}  // namespace kestrin
