/*
 * Checks the URL splitters: the host, the host with its port, the port and the path, and the
 * options that cut the host down to a domain or to a number of labels. Each test lists URLs with
 * what every call should return and runs them all in a loop under a trace. The rows also pin down
 * results on odd input, such as a scheme found later in the text, an empty port, an unknown
 * scheme, a query with no path, or a bracketed IPv6 address.
 */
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
    // 0 when the colon has nothing after it.
    int port;
    Text path;
  };
  const Row rows[] = {
      {.url = "http://Example.COM/Book/1.html",
       .host = "example.com",
       .hostWithPort = "example.com",
       .port = 80,
       .path = "/Book/1.html"},
      {.url = "HTTPS://example.com:844/a/b?c=D",
       .host = "example.com",
       .hostWithPort = "example.com:844",
       .port = 844,
       .path = "/a/b?c=D"},
      {.url = "https://example.com",
       .host = "example.com",
       .hostWithPort = "example.com",
       .port = 443,
       .path = "/"},
      {.url = "example.com/x.html",
       .host = "example.com",
       .hostWithPort = "example.com",
       .port = 80,
       .path = "/x.html"},
      {.url = "example.com",
       .host = "example.com",
       .hostWithPort = "example.com",
       .port = 80,
       .path = "/"},
      // No scheme, but one later on: the later one is taken.
      {.url = "example.com/?u=http://other.example/",
       .host = "other.example",
       .hostWithPort = "other.example",
       .port = 80,
       .path = "/"},
      {.url = "http://10.0.0.1:81/",
       .host = "10.0.0.1",
       .hostWithPort = "10.0.0.1:81",
       .port = 81,
       .path = "/"},
      {.url = "http://example.com:/x",
       .host = "example.com",
       .hostWithPort = "example.com:",
       .port = 0,
       .path = "/x"},
      {.url = "http://example.com?a=1",
       .host = "example.com?a=1",
       .hostWithPort = "example.com?a=1",
       .port = 80,
       .path = "/"},
      {.url = "ftp://example.com/x",
       .host = "ftp",
       .hostWithPort = "ftp:",
       .port = 0,
       .path = "//example.com/x"},
      {.url = "", .host = "", .hostWithPort = "", .port = 80, .path = "/"},
      // Beyond the table: a host found case-insensitively in the URL, and
      // the scheme only read from the first bytes.
      {.url = "HTTP://WWW.A.CN/P/Q?X=Y",
       .host = "www.a.cn",
       .hostWithPort = "www.a.cn",
       .port = 80,
       .path = "/P/Q?X=Y"},
      {.url = "https://a.cn:8443",
       .host = "a.cn",
       .hostWithPort = "a.cn:8443",
       .port = 8443,
       .path = "/"},
      {.url = "http://a.cn:1:2/",
       .host = "a.cn",
       .hostWithPort = "a.cn:1:2",
       .port = 2,
       .path = "/"},
      {.url = "http://[::1]:8080/x",
       .host = "[",
       .hostWithPort = "[::1]:8080",
       .port = 8080,
       .path = "/x"},
      {.url = "127.0.0.1:8975/book/975.html",
       .host = "127.0.0.1",
       .hostWithPort = "127.0.0.1:8975",
       .port = 8975,
       .path = "/book/975.html"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(UrlHost(r.url), r.host);
    // The second call leaves domainOnly at its default and asks for the port to be kept.
    EXPECT_EQ(UrlHost(r.url, std::nullopt, true), r.hostWithPort);
    EXPECT_EQ(UrlPort(r.url), r.port);
    EXPECT_EQ(UrlPath(r.url), r.path);
  }
}

// Two walks are chosen by whether levels is given. Without it, domainOnly keeps the last two
// labels, dropping a trailing dot. With it, the host is cut to levels+1 labels from the right when
// domainOnly is true and to levels+2 otherwise, and a count past the labels keeps the whole host.
// A given keepPort appends the port to either result.
TEST(UrlParts, HostOptions) {
  struct Row {
    const char* what;
    Text url;
    // Left out, the full host comes back, as an explicit false also gives.
    std::optional<bool> domainOnly;
    std::optional<bool> keepPort;
    // Left out selects the two-label walk; any given value, even a negative one, selects the level
    // walk.
    std::optional<int> levels;
    Text want;
  };
  const std::nullopt_t no = std::nullopt;
  // Host a.example.com.cn has four labels, so the rows below walk levels 2, 1 and 0 under both
  // domainOnly settings, with and without port 81. For example, levels 1 keeps "com.cn" with
  // domainOnly and "example.com.cn" without it.
  const Text deep = "http://a.example.com.cn:81/x";
  const Row rows[] = {
      {.what = "scheme walk, domain only",
       .url = "http://sub.example.com/",
       .domainOnly = true,
       .keepPort = no,
       .levels = no,
       .want = "example.com"},
      {.what = "one label",
       .url = "http://localhost/",
       .domainOnly = true,
       .keepPort = no,
       .levels = no,
       .want = "localhost"},
      {.what = "trailing dot adds no label",
       .url = "http://sub.example.com./",
       .domainOnly = true,
       .keepPort = no,
       .levels = no,
       .want = "example.com"},
      {.what = "IPv4 cut like a name",
       .url = "http://10.0.0.1/",
       .domainOnly = true,
       .keepPort = no,
       .levels = no,
       .want = "0.1"},
      {.what = "domain only keeps the port",
       .url = "http://sub.example.com:81/",
       .domainOnly = true,
       .keepPort = true,
       .levels = no,
       .want = "example.com:81"},
      {.what = "domain only, false given",
       .url = "http://sub.example.com/",
       .domainOnly = false,
       .keepPort = no,
       .levels = no,
       .want = "sub.example.com"},
      {.what = "levels 2, domain only",
       .url = deep,
       .domainOnly = true,
       .keepPort = no,
       .levels = 2,
       .want = "example.com.cn"},
      {.what = "levels 2",
       .url = deep,
       .domainOnly = no,
       .keepPort = no,
       .levels = 2,
       .want = "a.example.com.cn"},
      {.what = "levels 1, domain only",
       .url = deep,
       .domainOnly = true,
       .keepPort = no,
       .levels = 1,
       .want = "com.cn"},
      {.what = "levels 1",
       .url = deep,
       .domainOnly = no,
       .keepPort = no,
       .levels = 1,
       .want = "example.com.cn"},
      {.what = "levels 0, domain only",
       .url = deep,
       .domainOnly = true,
       .keepPort = no,
       .levels = 0,
       .want = "cn"},
      {.what = "levels 0",
       .url = deep,
       .domainOnly = no,
       .keepPort = no,
       .levels = 0,
       .want = "com.cn"},
      {.what = "levels 2, domain only, port",
       .url = deep,
       .domainOnly = true,
       .keepPort = true,
       .levels = 2,
       .want = "example.com.cn:81"},
      {.what = "levels 2, port",
       .url = deep,
       .domainOnly = no,
       .keepPort = true,
       .levels = 2,
       .want = "a.example.com.cn:81"},
      {.what = "levels 1, domain only, port",
       .url = deep,
       .domainOnly = true,
       .keepPort = true,
       .levels = 1,
       .want = "com.cn:81"},
      {.what = "levels 1, port",
       .url = deep,
       .domainOnly = no,
       .keepPort = true,
       .levels = 1,
       .want = "example.com.cn:81"},
      {.what = "levels 0, domain only, port",
       .url = deep,
       .domainOnly = true,
       .keepPort = true,
       .levels = 0,
       .want = "cn:81"},
      {.what = "levels 0, port",
       .url = deep,
       .domainOnly = no,
       .keepPort = true,
       .levels = 0,
       .want = "com.cn:81"},
      // A negative levels is given, so it still picks the level walk.
      {.what = "levels -3 acts as 0",
       .url = deep,
       .domainOnly = no,
       .keepPort = no,
       .levels = -3,
       .want = "com.cn"},
      {.what = "levels beyond the labels",
       .url = deep,
       .domainOnly = true,
       .keepPort = no,
       .levels = 1000000000,
       .want = "a.example.com.cn"},
      {.what = "scheme-less, levels 1, domain only",
       .url = "example.com",
       .domainOnly = true,
       .keepPort = no,
       .levels = 1,
       .want = "example.com"},
      {.what = "scheme-less, levels 1",
       .url = "example.com",
       .domainOnly = no,
       .keepPort = no,
       .levels = 1,
       .want = "example.com"},
      {.what = "level walk drops https:// anywhere",
       .url = "HTTPS://x.a.b/y",
       .domainOnly = no,
       .keepPort = no,
       .levels = 0,
       .want = "a.b"},
      // In the level walk a "." in the last byte is never counted.
      {.what = "trailing dot",
       .url = "http://a.b.c./",
       .domainOnly = true,
       .keepPort = no,
       .levels = 0,
       .want = "c."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each optional argument goes in as given, so nullopt in a row means the argument was left
    // out.
    EXPECT_EQ(UrlHost(r.url, r.domainOnly, r.keepPort, r.levels), r.want);
  }
}

}  // namespace
}  // namespace kestrin
