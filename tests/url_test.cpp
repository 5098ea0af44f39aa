/*
 * Checks resolving a link against the page that holds it and turning an address into the form sent
 * in a request. The rows cover the standard reference examples, links as they appear in page
 * attributes, and which bytes get percent-encoded.
 */
#include "web/url.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

TEST(ResolveUrl, FollowsTheStandardExamples) {
  // RFC 3986 section 5.4, with the fragment dropped (it is never requested).
  const Text base = "http://a/b/c/d;p?q";
  const struct {
    const char* reference;
    const char* resolved;
  } rows[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {";x", "http://a/b/c/;x"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reference);
    EXPECT_EQ(ResolveUrl(base, row.reference), row.resolved);
  }
}

// Whitespace around the reference is trimmed and line breaks inside it are dropped before
// resolving, while non-ASCII names pass through unencoded. A reference of only whitespace gives
// empty text, not the page address.
TEST(ResolveUrl, ReadsTheAttributeAsABrowserDoes) {
  const Text page = "http://127.0.0.1:8975/book/975/1.html";
  struct Row {
    const char* note;
    Text reference;
    Text resolved;
  };
  const Row rows[] = {
      {"absolute stays", "http://cdn.example/a.m4a", "http://cdn.example/a.m4a"},
      {"relative to the page", "audio/1.m4a", "http://127.0.0.1:8975/book/975/audio/1.m4a"},
      {"rooted", "/audio/975/1.m4a", "http://127.0.0.1:8975/audio/975/1.m4a"},
      {"scheme-relative", "//cdn.example/1.m4a", "http://cdn.example/1.m4a"},
      {"whitespace around and line breaks inside", " \t/a/\n1.m4a \r\n",
       "http://127.0.0.1:8975/a/1.m4a"},
      {"Chinese file name kept as is", "第1集.m4a", "http://127.0.0.1:8975/book/975/第1集.m4a"},
      {"empty", "  ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(ResolveUrl(page, row.reference), row.resolved);
  }
}

// Non-ASCII text is read as code page 936 and sent as percent-escaped UTF-8, and a character whose
// second byte is 0x5C is still taken whole. Existing %XX escapes are kept. Bytes that do not form
// a 936 character are escaped one by one, with ASCII bytes left as they are: "\x81\x30" becomes
// "%810".
TEST(UrlForRequest, EncodesWhatABrowserEncodes) {
  struct Row {
    const char* note;
    Text address;
    Text sent;
  };
  const Row rows[] = {
      {"plain stays", "http://a/b/1.m4a?x=1&y=2", "http://a/b/1.m4a?x=1&y=2"},
      {"Chinese name as UTF-8", "http://a/第1集.m4a", "http://a/%E7%AC%AC1%E9%9B%86.m4a"},
      {"second byte 0x5C is no backslash", "http://a/乗", "http://a/%E4%B9%97"},
      {"space and quotes", "http://a/x y\"<>`{}.m4a", "http://a/x%20y%22%3C%3E%60%7B%7D.m4a"},
      {"already encoded stays", "http://a/%E7%AC%AC%201.m4a", "http://a/%E7%AC%AC%201.m4a"},
      {"not 936: byte for byte", "http://a/\x81\x30", "http://a/%810"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(UrlForRequest(row.address), row.sent);
  }
}

}  // namespace
}  // namespace kestrin
