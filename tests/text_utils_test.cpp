/*
 * Table-driven checks of the text helpers: taking text between or before markers, dropping
 * repeated items, splitting text into characters, and finding a string in a list. Each test builds
 * rows of inputs and the wanted result, then runs every row through the function under a trace
 * naming it, so a failure shows which row broke. The rows pin down the edge cases: a missing
 * marker gives empty text rather than the whole text, positions count from 1, optional arguments
 * left out take their defaults, a byte above 0x80 leads a two-byte character, and the quote
 * placeholder is read only in markers.
 */
#include "text/text_utils.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrin {
namespace {

// The result is the text after the first left marker found from start on, up to the first right
// marker found after that left marker's end; any miss gives empty text. For "aba" with left "ab",
// the right "b" is sought only from the third byte on, finds nothing there, and the row wants
// empty even though a "b" sits inside the left marker.
TEST(TextUtils, TextBetween) {
  struct Row {
    const char* what;
    Text text;
    Text left;
    Text right;
    // Left out, the search starts at the beginning; 0 behaves as position 1.
    std::optional<int> start;
    // Left out, letter case counts, as the "case counts by default" row shows.
    std::optional<bool> ignoreCase;
    Text want;
  };
  // One short name for a left-out optional argument, so each row stays readable.
  const std::nullopt_t no = std::nullopt;
  // The placeholder #引号 stands for a double quote in either marker and may appear more than once,
  // but text holding it is matched literally. "\x81" followed by "[" forms one two-byte character,
  // so that "[" is never found as a marker, yet a left marker equal to the lead byte alone still
  // matches and leaves "[a".
  const Row rows[] = {
      {.what = "plain",
       .text = "x=[abc]",
       .left = "[",
       .right = "]",
       .start = no,
       .ignoreCase = no,
       .want = "abc"},
      {.what = "right marker only before",
       .text = "x=[abc]",
       .left = "[",
       .right = "[",
       .start = no,
       .ignoreCase = no,
       .want = ""},
      {.what = "left marker missing",
       .text = "x=[abc]",
       .left = "(",
       .right = "]",
       .start = no,
       .ignoreCase = no,
       .want = ""},
      {.what = "placeholder in the left marker",
       .text = "<a src=\"1.m4a\">",
       .left = "src=#引号",
       .right = "\"",
       .start = no,
       .ignoreCase = no,
       .want = "1.m4a"},
      {.what = "placeholder in both markers",
       .text = "a=\"v\";",
       .left = "=#引号",
       .right = "#引号;",
       .start = no,
       .ignoreCase = no,
       .want = "v"},
      {.what = "placeholder twice",
       .text = "\"\"x\"\"",
       .left = "#引号#引号",
       .right = "#引号#引号",
       .start = no,
       .ignoreCase = no,
       .want = "x"},
      {.what = "placeholder not applied to the text",
       .text = "#引号x\"",
       .left = "#",
       .right = "\"",
       .start = no,
       .ignoreCase = no,
       .want = "引号x"},
      {.what = "right marker follows at once",
       .text = "ab",
       .left = "a",
       .right = "b",
       .start = no,
       .ignoreCase = no,
       .want = ""},
      {.what = "first right marker after the left one",
       .text = "aXbYb",
       .left = "a",
       .right = "b",
       .start = no,
       .ignoreCase = no,
       .want = "X"},
      {.what = "right marker not found inside the left one",
       .text = "aba",
       .left = "ab",
       .right = "b",
       .start = no,
       .ignoreCase = no,
       .want = ""},
      {.what = "left marker ends the text",
       .text = "xa",
       .left = "a",
       .right = "b",
       .start = no,
       .ignoreCase = no,
       .want = ""},
      {.what = "empty right marker",
       .text = "abc",
       .left = "a",
       .right = "",
       .start = no,
       .ignoreCase = no,
       .want = ""},
      {.what = "empty left marker",
       .text = "abc",
       .left = "",
       .right = "c",
       .start = no,
       .ignoreCase = no,
       .want = "ab"},
      {.what = "empty left marker, right missing",
       .text = "abc",
       .left = "",
       .right = "z",
       .start = no,
       .ignoreCase = no,
       .want = ""},
      {.what = "start skips an earlier left marker",
       .text = "[1][2]",
       .left = "[",
       .right = "]",
       .start = 2,
       .ignoreCase = no,
       .want = "2"},
      {.what = "start 0 is position 1",
       .text = "[1][2]",
       .left = "[",
       .right = "]",
       .start = 0,
       .ignoreCase = no,
       .want = "1"},
      {.what = "ignore case",
       .text = "<B>x</b>",
       .left = "<b>",
       .right = "</B>",
       .start = no,
       .ignoreCase = true,
       .want = "x"},
      {.what = "case counts by default",
       .text = "<B>x</b>",
       .left = "<b>",
       .right = "</b>",
       .start = no,
       .ignoreCase = no,
       .want = ""},
      {.what = "markers after a two-byte character",
       .text = "\xB0\xA1[a]",
       .left = "[",
       .right = "]",
       .start = no,
       .ignoreCase = no,
       .want = "a"},
      {.what = "bracket as a second byte is no marker",
       .text = "\x81[a]",
       .left = "[",
       .right = "]",
       .start = no,
       .ignoreCase = no,
       .want = ""},
      {.what = "marker on a second byte is not found",
       .text = "\x81[a]",
       .left = "\x81",
       .right = "]",
       .start = no,
       .ignoreCase = no,
       .want = "[a"},
      {.what = "Chinese markers",
       .text = "书名：三体。",
       .left = "书名：",
       .right = "。",
       .start = no,
       .ignoreCase = no,
       .want = "三体"},
  };
  for (const Row& r : rows) {
    // Every row runs through the same EXPECT line, so the trace is what tells the rows apart in a
    // failure.
    SCOPED_TRACE(r.what);
    EXPECT_EQ(TextBetween(r.text, r.left, r.right, r.start, r.ignoreCase), r.want);
  }
}

// Returns the text before the first marker found from start on, or empty if there is none. With
// start 3 in "a: b: c", the ": " at position 2 is skipped and the one at position 5 ends the
// result, giving "a: b"; start -3 in "a: b" still finds the marker at position 2.
TEST(TextUtils, TextBefore) {
  struct Row {
    Text text;
    Text marker;
    std::optional<int> start;
    std::optional<bool> ignoreCase;
    // Empty both when the marker is missing and when it sits at position 1, so an empty result
    // alone cannot tell the two apart.
    Text want;
  };
  const std::nullopt_t no = std::nullopt;
  const Row rows[] = {
      {.text = "Set-Cookie: a=1",
       .marker = ": ",
       .start = no,
       .ignoreCase = no,
       .want = "Set-Cookie"},
      {.text = "abc",
       .marker = ": ",
       .start = no,
       .ignoreCase = no,
       .want = ""},  // missing: empty, not the whole text
      {.text = ": x",
       .marker = ": ",
       .start = no,
       .ignoreCase = no,
       .want = ""},  // marker at position 1
      {.text = "a: b: c", .marker = ": ", .start = 3, .ignoreCase = no, .want = "a: b"},
      {.text = "a: b", .marker = ": ", .start = -3, .ignoreCase = no, .want = "a"},
      {.text = "aXbx", .marker = "x", .start = no, .ignoreCase = true, .want = "a"},
      {.text = "aXbx", .marker = "x", .start = no, .ignoreCase = no, .want = "aXb"},
      {.text = "#引号",
       .marker = "\"",
       .start = no,
       .ignoreCase = no,
       .want = ""},  // no placeholder here
  };
  for (const Row& r : rows) {
    // These rows carry no name, so the trace is built from the text and the marker.
    SCOPED_TRACE(r.text + " / " + r.marker);
    EXPECT_EQ(TextBefore(r.text, r.marker, r.start, r.ignoreCase), r.want);
  }
}

// The text is split on the separator, the first of each item is kept with letter case counting,
// and the survivors are joined with that separator. A trailing separator's empty item is lost,
// while an empty item in the middle is kept once. A given empty separator makes the whole text one
// item, while leaving it out makes each character an item, with CR LF and a two-byte character
// counting as one, so "\r\n\r\n\n" becomes "\r\n\n".
TEST(TextUtils, RemoveDuplicateItems) {
  struct Row {
    Text text;
    // Left out (nullopt) and given as empty behave differently; see the rows below.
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

// Fills the list with one entry per character and returns how many there are. CR LF is one entry
// but LF CR is two, and a byte above 0x80 takes the next byte with it even when that byte is
// ASCII. The byte 0x80 itself, and a lead byte with nothing after it, each stand alone.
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
  // Starting from a non-empty list and reusing it across rows checks that each call clears the
  // list before filling it instead of appending.
  TextList list = {"stale"};  // emptied first
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The returned count must equal the number of entries written.
    EXPECT_EQ(SplitCharacters(r.text, &list), static_cast<int>(r.want.size()));
    EXPECT_EQ(list, r.want);
  }
}

// Returns the 1-based position of the first exact, case-sensitive match, or -1 if there is none:
// {"a", "b", "b"} gives 2 for the first "b", and an empty string is found like any other item.
TEST(TextUtils, FindInList) {
  EXPECT_EQ(FindInList({"a", "b", "b"}, "b"), 2);
  EXPECT_EQ(FindInList({}, "b"), -1);
  EXPECT_EQ(FindInList({"a", ""}, ""), 2);
  EXPECT_EQ(FindInList({"B"}, "b"), -1);
}

}  // namespace
}  // namespace kestrin
