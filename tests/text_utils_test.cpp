#include "text/text_utils.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrin {
namespace {

TEST(TextUtils, TextBetween) {
  struct Row {
    const char* what;
    Text text;
    Text left;
    Text right;
    std::optional<int> start;
    std::optional<bool> ignoreCase;
    Text want;
  };
  const std::nullopt_t no = std::nullopt;
  const Row rows[] = {
      {"plain", "x=[abc]", "[", "]", no, no, "abc"},
      {"right marker only before", "x=[abc]", "[", "[", no, no, ""},
      {"left marker missing", "x=[abc]", "(", "]", no, no, ""},
      {"placeholder in the left marker", "<a src=\"1.m4a\">", "src=#引号", "\"", no, no, "1.m4a"},
      {"placeholder in both markers", "a=\"v\";", "=#引号", "#引号;", no, no, "v"},
      {"placeholder twice", "\"\"x\"\"", "#引号#引号", "#引号#引号", no, no, "x"},
      {"placeholder not applied to the text", "#引号x\"", "#", "\"", no, no, "引号x"},
      {"right marker follows at once", "ab", "a", "b", no, no, ""},
      {"first right marker after the left one", "aXbYb", "a", "b", no, no, "X"},
      {"right marker not found inside the left one", "aba", "ab", "b", no, no, ""},
      {"left marker ends the text", "xa", "a", "b", no, no, ""},
      {"empty right marker", "abc", "a", "", no, no, ""},
      {"empty left marker", "abc", "", "c", no, no, "ab"},
      {"empty left marker, right missing", "abc", "", "z", no, no, ""},
      {"start skips an earlier left marker", "[1][2]", "[", "]", 2, no, "2"},
      {"start 0 is position 1", "[1][2]", "[", "]", 0, no, "1"},
      {"ignore case", "<B>x</b>", "<b>", "</B>", no, true, "x"},
      {"case counts by default", "<B>x</b>", "<b>", "</b>", no, no, ""},
      {"markers after a two-byte character", "\xB0\xA1[a]", "[", "]", no, no, "a"},
      {"bracket as a second byte is no marker", "\x81[a]", "[", "]", no, no, ""},
      {"marker on a second byte is not found", "\x81[a]", "\x81", "]", no, no, "[a"},
      {"Chinese markers", "书名：三体。", "书名：", "。", no, no, "三体"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(TextBetween(r.text, r.left, r.right, r.start, r.ignoreCase), r.want);
  }
}

TEST(TextUtils, TextBefore) {
  struct Row {
    Text text;
    Text marker;
    std::optional<int> start;
    std::optional<bool> ignoreCase;
    Text want;
  };
  const std::nullopt_t no = std::nullopt;
  const Row rows[] = {
      {"Set-Cookie: a=1", ": ", no, no, "Set-Cookie"},
      {"abc", ": ", no, no, ""},  // missing: empty, not the whole text
      {": x", ": ", no, no, ""},  // marker at position 1
      {"a: b: c", ": ", 3, no, "a: b"},
      {"a: b", ": ", -3, no, "a"},
      {"aXbx", "x", no, true, "a"},
      {"aXbx", "x", no, no, "aXb"},
      {"#引号", "\"", no, no, ""},  // no placeholder here
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text + " / " + r.marker);
    EXPECT_EQ(TextBefore(r.text, r.marker, r.start, r.ignoreCase), r.want);
  }
}

TEST(TextUtils, RemoveDuplicateItems) {
  struct Row {
    Text text;
    std::optional<Text> sep;
    Text want;
  };
  const Row rows[] = {
      {"a=1; b=2; a=1", "; ", "a=1; b=2"},
      {"a=1; A=1", "; ", "a=1; A=1"},      // letter case counts
      {"a; b; ", "; ", "a; b"},            // trailing separator lost
      {"a; ; b; ; c", "; ", "a; ; b; c"},  // the empty item is taken once
      {"; a", "; ", "; a"},
      {"", "; ", ""},
      {"a;a", "", "a;a"},              // a given empty separator: one item
      {"abcab", std::nullopt, "abc"},  // omitted: characters
      {"\xB0\xA1"
       "a\xB0\xA1"
       "b",
       std::nullopt,
       "\xB0\xA1"
       "ab"},
      {"\xB0\xA1\xB0\xA2", std::nullopt, "\xB0\xA1\xB0\xA2"},  // same lead byte, other characters
      {"\r\n\r\n\n", std::nullopt, "\r\n\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(RemoveDuplicateItems(r.text, r.sep), r.want);
  }
}

TEST(TextUtils, SplitCharacters) {
  struct Row {
    const char* what;
    Text text;
    TextList want;
  };
  const Row rows[] = {
      {"CR LF is one piece", "a\r\nb", {"a", "\r\n", "b"}},
      {"LF CR are two", "\n\r", {"\n", "\r"}},
      {"lone CR", "\ra", {"\r", "a"}},
      {"empty", "", {}},
      {"two-byte characters", "\xB0\xA1x\x81\x40", {"\xB0\xA1", "x", "\x81\x40"}},
      {"lone lead byte at the end", "a\xB0", {"a", "\xB0"}},
      {"0x80 stands alone",
       "\x80"
       "a",
       {"\x80", "a"}},
      {"second byte may be ASCII",
       "\x81"
       "a",
       {"\x81"
        "a"}},
  };
  TextList list = {"stale"};  // emptied first
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(SplitCharacters(r.text, &list), static_cast<int>(r.want.size()));
    EXPECT_EQ(list, r.want);
  }
}

TEST(TextUtils, FindInList) {
  EXPECT_EQ(FindInList({"a", "b", "b"}, "b"), 2);
  EXPECT_EQ(FindInList({}, "b"), -1);
  EXPECT_EQ(FindInList({"a", ""}, ""), 2);
  EXPECT_EQ(FindInList({"B"}, "b"), -1);
}

}  // namespace
}  // namespace kestrin
