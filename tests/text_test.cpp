/*
 * Table-driven tests fix the byte-level behaviour of the text, byte-set and list helpers. They
 * check how searches, rewrites, splits, trims and conversions treat two-byte characters, whose
 * first byte is 0x80 or above. Each row carries a description that SCOPED_TRACE or a streamed
 * message attaches to a failure, and Show prints high bytes as escapes. Positions are 1-based,
 * with -1 meaning not found. The search tests also compare FindText and FindTextReverse with
 * reference character walks on 20000 seeded random texts, so cases outside the hand-written rows
 * are covered.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

namespace kestrin {
namespace {

// Printable form of a byte string for failure messages.
std::string Show(const std::string& s) {
  // Quotes the result so leading and trailing spaces stay visible in a failure message.
  std::string out = "'";
  for (unsigned char c : s) {
    // Bytes 0x20 through 0x7E print as themselves; every other byte, tab and both bytes of a
    // two-byte character included, becomes a hex escape, so "a\xB0" shows as 'a\xB0'.
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Eight bytes hold the four escape characters and the terminator with room to spare.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "'";
}

// Lets a trace tell an omitted start from an explicit 0 or -1, which the searches treat
// differently.
std::string Show(std::optional<int> v) { return v ? std::to_string(*v) : "omitted"; }

TEST(TextCut, LeftRightMidClampCounts) {
  struct Row {
    const char* what;
    Text got;
    Text want;
  };
  // Rows fix that negative counts give an empty text, counts past the end stop at the last byte,
  // and TextMid's start is 1-based: start 5 with count 10 on six bytes gives bytes 5 and 6, "ef".
  const Row rows[] = {
      {"left 0", TextLeft("abc", 0), ""},
      {"left -1", TextLeft("abc", -1), ""},
      {"left 2", TextLeft("abc", 2), "ab"},
      {"left 5", TextLeft("abc", 5), "abc"},
      {"right 0", TextRight("abc", 0), ""},
      {"right -1", TextRight("abc", -1), ""},
      {"right 2", TextRight("abc", 2), "bc"},
      {"right 5", TextRight("abc", 5), "abc"},
      {"mid 5,10 runs past the end", TextMid("abcdef", 5, 10), "ef"},
      {"mid 0,2", TextMid("abcdef", 0, 2), ""},
      {"mid 7,1 past the end", TextMid("abcdef", 7, 1), ""},
      {"mid 2,0", TextMid("abcdef", 2, 0), ""},
      {"mid 6,1 last byte", TextMid("abcdef", 6, 1), "f"},
      {"mid 2,INT_MAX no overflow", TextMid("abcdef", 2, INT_MAX), "bcdef"},
      {"mid cuts a character in half", TextMid("a\xB0\xA1", 2, 1), "\xB0"},
  };
  // EXPECT_EQ does not stop the test, so every row is checked and each failure is named by its
  // what text.
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  // TextLength counts bytes, not characters: "a\xB0\xA1" has length 3, and TextMid above splits
  // its two-byte character without complaint.
  EXPECT_EQ(TextLength(""), 0);
  EXPECT_EQ(TextLength("a\xB0\xA1"), 3);
}

// Fields left out of a row stay std::nullopt and are passed through as such, so those rows
// exercise the functions' own defaults rather than a value chosen here.
struct FindRow {
  const char* what;
  Text text;
  Text sub;
  std::optional<int> start = std::nullopt;
  std::optional<bool> ignoreCase = std::nullopt;
  int want;
};

TEST(TextSearch, FindText) {
  // Rows fix that an empty subtext is found at 1 while the start still lies inside the text, that
  // starts below 1, even INT_MIN, search from the first byte, and that a second byte is never a
  // match start even when it equals an ASCII character.
  const FindRow rows[] = {
      {.what = "empty subtext", .text = "abc", .sub = "", .want = 1},
      {.what = "empty subtext ignores start", .text = "abc", .sub = "", .start = 2, .want = 1},
      {.what = "empty subtext, start past end", .text = "abc", .sub = "", .start = 4, .want = -1},
      {.what = "empty subtext in empty text", .text = "", .sub = "", .want = -1},
      {.what = "empty text", .text = "", .sub = "a", .want = -1},
      {.what = "start 2", .text = "abcabc", .sub = "abc", .start = 2, .want = 4},
      {.what = "start 0", .text = "abcabc", .sub = "abc", .start = 0, .want = 1},
      {.what = "start -5", .text = "abcabc", .sub = "abc", .start = -5, .want = 1},
      {.what = "start INT_MIN", .text = "abcabc", .sub = "abc", .start = INT_MIN, .want = 1},
      {.what = "start 7", .text = "abcabc", .sub = "abc", .start = 7, .want = -1},
      {.what = "start at the match", .text = "abcabc", .sub = "abc", .start = 4, .want = 4},
      {.what = "subtext longer than rest", .text = "abcab", .sub = "abc", .start = 3, .want = -1},
      {.what = "match ends in last byte", .text = "xxab", .sub = "ab", .want = 3},
      {.what = "ignore case true", .text = "ABC", .sub = "b", .ignoreCase = true, .want = 2},
      {.what = "ignore case false", .text = "ABC", .sub = "b", .ignoreCase = false, .want = -1},
      {.what = "ignore case omitted", .text = "ABC", .sub = "b", .want = -1},
      {.what = "ignore case, mixed subtext",
       .text = "xContent-TYPE",
       .sub = "content-type",
       .ignoreCase = true,
       .want = 2},
      {.what = "ignore case, first byte not a letter",
       .text = "a-B-b",
       .sub = "-b",
       .ignoreCase = true,
       .want = 2},
      // 0x81 0x41 is one character: its second byte 'A' is not a start.
      {.what = "second byte is not a start",
       .text = "\x81"
               "AA",
       .sub = "A",
       .want = 3},
      {.what = "second byte 0x5C", .text = "\x95\x5C\\", .sub = "\\", .want = 3},
      {.what = "second byte 0x7C only", .text = "\x81|", .sub = "|", .want = -1},
      // Runs of high bytes: parity decides where characters begin.
      {.what = "after even run",
       .text = "\xB0\xA1\xB0\xA1"
               "b",
       .sub = "b",
       .want = 5},
      {.what = "two-byte subtext on a start",
       .text = "\xA1\xB0\xA1\xB0",
       .sub = "\xA1\xB0",
       .start = 3,
       .want = 3},
      {.what = "two-byte subtext straddling",
       .text = "\xB0\xA1\xB0\xA1",
       .sub = "\xA1\xB0",
       .want = -1},
      // The walk begins at the start position even on a second byte.
      {.what = "walk begins on a second byte",
       .text = "\x81"
               "AA",
       .sub = "A",
       .start = 2,
       .want = 2},
      {.what = "walk from second byte shifts pairs",
       .text = "\xB0\xA1\xB0\xA1",
       .sub = "\xA1\xB0",
       .start = 2,
       .want = 2},
      // A lone lead byte at the end ends the scan.
      {.what = "lone lead byte not found", .text = "ab\x81", .sub = "\x81", .want = -1},
      {.what = "lead byte with its pair is found", .text = "ab\x81\x41", .sub = "\x81", .want = 3},
      {.what = "match before a lone lead", .text = "ab\x81", .sub = "b", .want = 2},
      {.what = "ignore case never folds second bytes' start",
       .text = "\x81"
               "a",
       .sub = "A",
       .ignoreCase = true,
       .want = -1},
      // Ignore case compares second bytes folded too.
      {.what = "ignore case folds second bytes in the comparison",
       .text = "\x81"
               "a",
       .sub = "\x81"
              "A",
       .ignoreCase = true,
       .want = 1},
  };
  for (const FindRow& r : rows) {
    // Text and subtext go through Show so a failing row with high bytes stays readable in the
    // trace.
    SCOPED_TRACE(std::string(r.what) + " text=" + Show(r.text) + " sub=" + Show(r.sub) +
                 " start=" + Show(r.start));
    // Omitting ignoreCase behaves like false, as the "ignore case omitted" row shows.
    EXPECT_EQ(FindText(r.text, r.sub, r.start, r.ignoreCase), r.want);
  }
}

TEST(TextSearch, FindTextReverse) {
  const std::nullopt_t no = std::nullopt;
  // A given start n limits the reverse search to matches ending before byte n: on "a.b." start 4
  // finds the dot at 2, not the one at 4, while an omitted or too large start searches the whole
  // text.
  const FindRow rows[] = {
      {.what = "omitted start",
       .text = "a.b.c",
       .sub = ".",
       .start = no,
       .ignoreCase = no,
       .want = 4},
      {.what = "start 5", .text = "a.b.c", .sub = ".", .start = 5, .ignoreCase = no, .want = 4},
      {.what = "start 4 finds only dots below 4",
       .text = "a.b.c",
       .sub = ".",
       .start = 4,
       .ignoreCase = no,
       .want = 2},
      {.what = "start 2", .text = "a.b.c", .sub = ".", .start = 2, .ignoreCase = no, .want = -1},
      {.what = "start 1", .text = "a.b.c", .sub = ".", .start = 1, .ignoreCase = no, .want = -1},
      {.what = "start 0", .text = "a.b.c", .sub = ".", .start = 0, .ignoreCase = no, .want = -1},
      {.what = "start -1 (an earlier miss)",
       .text = "a.b.c",
       .sub = ".",
       .start = -1,
       .ignoreCase = no,
       .want = -1},
      {.what = "given start n misses the last byte",
       .text = "a.b.",
       .sub = ".",
       .start = 4,
       .ignoreCase = no,
       .want = 2},
      {.what = "omitted start reaches the last byte",
       .text = "a.b.",
       .sub = ".",
       .start = no,
       .ignoreCase = no,
       .want = 4},
      {.what = "start past the end",
       .text = "a.b.",
       .sub = ".",
       .start = 99,
       .ignoreCase = no,
       .want = 4},
      {.what = "empty subtext", .text = "abc", .sub = "", .start = no, .ignoreCase = no, .want = 1},
      {.what = "empty subtext, start 1",
       .text = "abc",
       .sub = "",
       .start = 1,
       .ignoreCase = no,
       .want = -1},
      {.what = "empty subtext, empty text",
       .text = "",
       .sub = "",
       .start = no,
       .ignoreCase = no,
       .want = -1},
      {.what = "multi-byte subtext must fit in window",
       .text = "abcab",
       .sub = "ab",
       .start = 5,
       .ignoreCase = no,
       .want = 1},
      {.what = "multi-byte subtext fits",
       .text = "abcab",
       .sub = "ab",
       .start = 6,
       .ignoreCase = no,
       .want = 4},
      {.what = "overlapping: the last start",
       .text = "aaaa",
       .sub = "aa",
       .start = no,
       .ignoreCase = no,
       .want = 3},
      {.what = "ignore case",
       .text = "xAxa",
       .sub = "A",
       .start = no,
       .ignoreCase = true,
       .want = 4},
      {.what = "second byte is not a start",
       .text = "a\x81"
               "a",
       .sub = "a",
       .start = no,
       .ignoreCase = no,
       .want = 1},
      {.what = "second byte start, ignore case",
       .text = "A\x81"
               "a",
       .sub = "a",
       .start = no,
       .ignoreCase = true,
       .want = 1},
      {.what = "after a high-byte run",
       .text = "\xB0\xA1\xB0"
               "a"
               "a",
       .sub = "a",
       .start = no,
       .ignoreCase = no,
       .want = 5},
      {.what = "inside a run of characters",
       .text = "\xB0\xA1\xB0\xA1\xB0\xA1",
       .sub = "\xA1\xB0",
       .start = no,
       .ignoreCase = no,
       .want = -1},
      {.what = "lone lead byte not found",
       .text = "\x81"
               "b\x81",
       .sub = "\x81",
       .start = no,
       .ignoreCase = no,
       .want = 1},
      {.what = "lone lead byte at the end",
       .text = "a\x81",
       .sub = "\x81",
       .start = no,
       .ignoreCase = no,
       .want = -1},
      {.what = "lead byte at the window's end has its pair",
       .text = "a\x81\x41",
       .sub = "\x81",
       .start = 3,
       .ignoreCase = no,
       .want = 2},
  };
  for (const FindRow& r : rows) {
    SCOPED_TRACE(std::string(r.what) + " text=" + Show(r.text) + " sub=" + Show(r.sub) +
                 " start=" + Show(r.start));
    // Starts of 1 or below leave nothing to search, so every such row expects -1, even with an
    // empty subtext.
    EXPECT_EQ(FindTextReverse(r.text, r.sub, r.start, r.ignoreCase), r.want);
  }
}

// Reference walks, byte by byte as the character step reads, to check the
// searches on texts rich in two-byte characters.
bool Matches(const Text& t, std::size_t p, const Text& s, bool ic) {
  // Callers check first that s fits from p, so t[p + i] stays within t.
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(t[p + i]);
    unsigned char b = static_cast<unsigned char>(s[i]);
    // Folding only A-Z by adding 32 turns 0x41 into 0x61 and leaves high bytes and punctuation
    // alone; second bytes are folded too.
    if (ic) {
      if (a >= 'A' && a <= 'Z') a += 32;
      if (b >= 'A' && b <= 'Z') b += 32;
    }
    if (a != b) return false;
  }
  return true;
}

int ReferenceFind(const Text& t, const Text& s, std::size_t o, bool ic) {
  // o is the 0-based offset; an offset at or past the end finds nothing, which also makes an empty
  // subtext in an empty text -1.
  if (o >= t.size()) return -1;
  // Once the offset lies inside the text, an empty subtext is found at position 1 whatever the
  // offset is.
  if (s.empty()) return 1;
  for (std::size_t p = o; p < t.size();) {
    // A byte of 0x80 or above leads a two-byte character, so the walk steps over both bytes and
    // never tries the second one as a start.
    bool lead = static_cast<unsigned char>(t[p]) >= 0x80;
    // A lead byte with no second byte ends the search before any comparison, so a lone final lead
    // byte is never itself found.
    if (lead && p + 1 == t.size()) return -1;
    // Once fewer bytes remain than the subtext holds, no later start can match either.
    if (t.size() - p < s.size()) return -1;
    if (Matches(t, p, s, ic)) return static_cast<int>(p) + 1;
    // Example: in "\x81AA" the walk tries byte 0, skips to byte 2, and so finds "A" at position 3,
    // never at 2.
    p += lead ? 2 : 1;
  }
  return -1;
}

int ReferenceFindReverse(const Text& t, const Text& s, std::size_t w, bool ic) {
  // w is the window's length in bytes; an empty subtext is found at 1 only when the window holds
  // at least one byte.
  if (s.empty()) return w > 0 ? 1 : -1;
  int found = -1;
  // Character starts are only known by walking from the beginning, so the reverse walk always
  // starts at byte 0 and keeps the last match it sees.
  for (std::size_t p = 0; p < t.size();) {
    bool lead = static_cast<unsigned char>(t[p]) >= 0x80;
    if (lead && p + 1 == t.size()) break;
    // A match at p must end within the first w bytes; testing w < p first keeps the unsigned
    // subtraction from wrapping.
    if (w < p || w - p < s.size()) break;
    if (Matches(t, p, s, ic)) found = static_cast<int>(p) + 1;
    p += lead ? 2 : 1;
  }
  // Stays -1 when no character start inside the window matched.
  return found;
}

TEST(TextSearch, AgreesWithCharacterWalkOnRandomTexts) {
  // Few distinct bytes so that matches, letter cases and high-byte runs of
  // every parity are common.
  const unsigned char alphabet[] = {'a', 'A', 'b', '.', 0x81, 0xA1, 0xB0, 0x41};
  // The fixed seed makes every run draw the same cases, so a failure repeats exactly.
  std::mt19937 rng(12345);
  auto randomText = [&](std::size_t maxLen) {
    // The length is 0 to maxLen bytes, and each byte comes from the alphabet above.
    Text t(rng() % (maxLen + 1), ' ');
    for (char& c : t) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    return t;
  };
  for (int round = 0; round < 20000; ++round) {
    Text t = randomText(24);
    // Subtexts of up to three bytes can straddle character boundaries, and an empty draw exercises
    // the empty-subtext rules.
    Text s = randomText(3);
    bool ic = rng() % 2;
    // start runs from -1 to size + 1: for a 4-byte text, rng() % 7 - 1 gives -1 through 5,
    // covering starts below 1, inside the text and past its end.
    int start = static_cast<int>(rng() % (t.size() + 3)) - 1;
    // Converts the 1-based start to the forward offset: start 3 gives offset 2, and any start of 1
    // or below gives 0.
    std::size_t o = start <= 1 ? 0 : static_cast<std::size_t>(start - 1);
    // The reverse window is start - 1 bytes capped at the length: start 5 on a 4-byte text gives
    // 4, the whole text, and a start of 1 or below gives an empty window.
    std::size_t w = start <= 1 ? 0 : std::min<std::size_t>(start - 1, t.size());
    SCOPED_TRACE("text=" + Show(t) + " sub=" + Show(s) + " start=" + std::to_string(start) +
                 " ignoreCase=" + std::to_string(ic));
    // ASSERT_EQ ends the test at the first disagreement, so the trace names exactly one failing
    // case.
    ASSERT_EQ(FindText(t, s, start, ic), ReferenceFind(t, s, o, ic));
    ASSERT_EQ(FindText(t, s, std::nullopt, ic), ReferenceFind(t, s, 0, ic));
    ASSERT_EQ(FindTextReverse(t, s, start, ic), ReferenceFindReverse(t, s, w, ic));
    // An omitted start makes the whole text the window, which is why it reaches the last byte
    // where a given start equal to the length does not.
    ASSERT_EQ(FindTextReverse(t, s, std::nullopt, ic), ReferenceFindReverse(t, s, t.size(), ic));
  }
}

TEST(TextRewrite, ReplaceSubtext) {
  struct Row {
    const char* what;
    Text text;
    Text sub;
    std::optional<Text> with;
    std::optional<int> start;
    std::optional<int> count;
    bool matchCase;
    Text want;
  };
  const std::nullopt_t no = std::nullopt;
  // Rows fix that matching runs left to right without overlap ("aaa" with "aa" gives "ba"), that
  // inserted text is not searched again, that an omitted replacement deletes, that count 0 changes
  // nothing while a negative or omitted count replaces all, and that bytes before the start are
  // kept.
  const Row rows[] = {
      {.what = "overlap: leftmost wins",
       .text = "aaa",
       .sub = "aa",
       .with = "b",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "ba"},
      {.what = "all occurrences",
       .text = "a.b.c",
       .sub = ".",
       .with = "::",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "a::b::c"},
      {.what = "replacement omitted removes",
       .text = "a.b.c",
       .sub = ".",
       .with = no,
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "abc"},
      {.what = "empty subtext unchanged",
       .text = "abc",
       .sub = "",
       .with = "x",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "abc"},
      {.what = "empty text",
       .text = "",
       .sub = "a",
       .with = "x",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = ""},
      {.what = "match case false replaces both spellings",
       .text = "Content-type: a\r\nCONTENT-TYPE: b",
       .sub = "content-type",
       .with = "X",
       .start = no,
       .count = no,
       .matchCase = false,
       .want = "X: a\r\nX: b"},
      {.what = "match case true keeps other spellings",
       .text = "Aa",
       .sub = "a",
       .with = "x",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "Ax"},
      {.what = "replacement not searched again",
       .text = "ab",
       .sub = "a",
       .with = "aa",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "aab"},
      {.what = "start keeps the bytes before it",
       .text = "a.b.c",
       .sub = ".",
       .with = "",
       .start = 3,
       .count = no,
       .matchCase = true,
       .want = "a.bc"},
      {.what = "start past the end",
       .text = "a.b",
       .sub = ".",
       .with = "",
       .start = 4,
       .count = no,
       .matchCase = true,
       .want = "a.b"},
      {.what = "start 0 is position 1",
       .text = ".a",
       .sub = ".",
       .with = "",
       .start = 0,
       .count = no,
       .matchCase = true,
       .want = "a"},
      {.what = "count 1",
       .text = "a.b.c",
       .sub = ".",
       .with = "",
       .start = no,
       .count = 1,
       .matchCase = true,
       .want = "ab.c"},
      {.what = "count 0 unchanged",
       .text = "a.b.c",
       .sub = ".",
       .with = "",
       .start = no,
       .count = 0,
       .matchCase = true,
       .want = "a.b.c"},
      {.what = "negative count replaces all",
       .text = "a.b.c",
       .sub = ".",
       .with = "",
       .start = no,
       .count = -1,
       .matchCase = true,
       .want = "abc"},
      {.what = "second byte not replaced",
       .text = "\x81"
               "AA",
       .sub = "A",
       .with = "x",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "\x81"
               "Ax"},
      {.what = "walk resumes right after the replaced bytes",
       .text = "\x81\x81"
               "A",
       .sub = "\x81",
       .with = "-",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "--A"},
      {.what = "two-byte subtext",
       .text = "\xB0\xA1"
               "x\xB0\xA1",
       .sub = "\xB0\xA1",
       .with = "-",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "-x-"},
      // A lone lead byte at the end: dropped by a one-byte subtext's walk,
      // kept by a longer one, kept when the count runs out first.
      {.what = "lone lead, one-byte subtext",
       .text = "a.b\x81",
       .sub = ".",
       .with = "",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "ab"},
      {.what = "lone lead, two-byte subtext",
       .text = "a..b\x81",
       .sub = "..",
       .with = "",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "ab\x81"},
      {.what = "lone lead, count ran out",
       .text = "a.b\x81",
       .sub = ".",
       .with = "",
       .start = no,
       .count = 1,
       .matchCase = true,
       .want = "ab\x81"},
      {.what = "lone lead is the subtext",
       .text = "\x81"
               "b\x81",
       .sub = "\x81",
       .with = "",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "b"},
      {.what = "pair at the end is not lone",
       .text = "a.\x81\x41",
       .sub = ".",
       .with = "",
       .start = no,
       .count = no,
       .matchCase = true,
       .want = "a\x81\x41"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.what) + " text=" + Show(r.text));
    // matchCase reads the other way round from the searches' ignoreCase: false here folds letter
    // case.
    EXPECT_EQ(ReplaceSubtext(r.text, r.sub, r.with, r.start, r.count, r.matchCase), r.want);
  }
}

TEST(TextRewrite, SpacesAndCase) {
  struct Row {
    const char* what;
    // op points at one of the three one-argument rewriters, so a single table covers trimming,
    // space removal and lowering.
    Text (*op)(const Text&);
    Text text;
    Text want;
  };
  // Rows fix that only the ASCII space and the two-byte space \xA1\xA1 count as spaces, the latter
  // only where it begins a character; tabs, CR and LF stay; and a lone final lead byte is dropped
  // by both space functions but kept by ToLowerCase.
  const Row rows[] = {
      {"trim both kinds", TrimBothEnds, "\xA1\xA1 a b \xA1\xA1", "a b"},
      {"trim keeps tabs", TrimBothEnds, "\ta \t", "\ta \t"},
      {"trim keeps CR LF", TrimBothEnds, " a\r\n ", "a\r\n"},
      {"trim all spaces", TrimBothEnds, " \xA1\xA1 ", ""},
      {"trim empty", TrimBothEnds, "", ""},
      {"trim: A1 A1 across two characters is no space", TrimBothEnds,
       "\xB0\xA1\xA1"
       "b",
       "\xB0\xA1\xA1"
       "b"},
      {"trim: full-width space after a character", TrimBothEnds, "\x81\xA1\xA1\xA1", "\x81\xA1"},
      {"trim: second byte 0x20 is no space", TrimBothEnds, "\x81 ", "\x81 "},
      {"trim: lone lead dropped, spaces before it stay", TrimBothEnds, " a  \x81", "a  "},
      {"trim: lone lead after spaces only", TrimBothEnds, "  \xA1", ""},
      {"remove spaces", RemoveAllSpaces,
       "a b\xA1\xA1"
       "c",
       "abc"},
      {"remove: second bytes stay", RemoveAllSpaces, "\x81 \xB0\xA1\xA1\xA1", "\x81 \xB0\xA1"},
      {"remove: lone lead dropped", RemoveAllSpaces, "a \x81", "a"},
      {"remove: tab stays", RemoveAllSpaces, "a\tb", "a\tb"},
      {"lower", ToLowerCase, "ABC\xA3\xC1", "abc\xA3\xC1"},
      {"lower: second byte letters stay", ToLowerCase,
       "\x81"
       "AB",
       "\x81"
       "Ab"},
      {"lower: lone lead kept", ToLowerCase, "A\x81", "a\x81"},
      {"lower: other bytes", ToLowerCase, "[Z]@", "[z]@"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.what) + " text=" + Show(r.text));
    // Comparing the Show forms makes a mismatch print escaped bytes instead of raw high bytes.
    EXPECT_EQ(Show(r.op(r.text)), Show(r.want));
  }
}

TEST(TextSplit, SplitText) {
  struct Row {
    const char* what;
    Text text;
    std::optional<Text> sep;
    std::optional<int> limit;
    TextList want;
  };
  const std::nullopt_t no = std::nullopt;
  // Rows fix that empty members before and between separators are kept but a trailing separator
  // adds no empty member, so ";" alone gives one empty member; an empty text gives no members; an
  // empty separator leaves the text whole; the limit caps the member count, and a negative limit
  // counts as 0.
  const Row rows[] = {
      {.what = "empty members kept, no empty last",
       .text = "a;;b;",
       .sep = ";",
       .limit = no,
       .want = {"a", "", "b"}},
      {.what = "leading separator", .text = ";a", .sep = ";", .limit = no, .want = {"", "a"}},
      {.what = "no separator inside", .text = "abc", .sep = ";", .limit = no, .want = {"abc"}},
      {.what = "empty text", .text = "", .sep = ";", .limit = no, .want = {}},
      {.what = "empty separator", .text = "abc", .sep = "", .limit = no, .want = {"abc"}},
      {.what = "separator omitted is a comma",
       .text = "a,b",
       .sep = no,
       .limit = no,
       .want = {"a", "b"}},
      {.what = "multi-byte separator",
       .text = "a; b; c",
       .sep = "; ",
       .limit = no,
       .want = {"a", "b", "c"}},
      {.what = "separator only", .text = ";", .sep = ";", .limit = no, .want = {""}},
      {.what = "letter case counts",
       .text = "aXbxc",
       .sep = "x",
       .limit = no,
       .want = {"aXb", "c"}},
      {.what = "limit 2", .text = "a;b;c", .sep = ";", .limit = 2, .want = {"a", "b"}},
      {.what = "limit 3 with rest",
       .text = "a;b;c",
       .sep = ";",
       .limit = 3,
       .want = {"a", "b", "c"}},
      {.what = "limit 0", .text = "a;b", .sep = ";", .limit = 0, .want = {}},
      {.what = "negative limit counts as 0", .text = "a;b", .sep = ";", .limit = -4, .want = {}},
      {.what = "second byte is no separator",
       .text = "\x81;a;b",
       .sep = ";",
       .limit = no,
       .want = {"\x81;a", "b"}},
      {.what = "lone lead byte kept",
       .text = "a;\x81",
       .sep = ";",
       .limit = no,
       .want = {"a", "\x81"}},
      {.what = "lone lead byte as separator",
       .text = "a\x81",
       .sep = "\x81",
       .limit = no,
       .want = {"a\x81"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.what) + " text=" + Show(r.text));
    // An omitted separator splits at commas, as the "separator omitted" row shows.
    EXPECT_EQ(SplitText(r.text, r.sep, r.limit), r.want);
  }
}

TEST(TextConvert, ToInteger) {
  struct Row {
    Text text;
    int want;
  };
  // Rows fix that ToInteger skips leading whitespace, the full-width space included, and reads one
  // optional sign directly followed by digits, so "+ 5" and "--1" give 0. It stops at the first
  // other character, so "3.9" gives 3 and "0x1A" gives 0.
  const Row rows[] = {
      {" 12ab", 12},
      {"-7", -7},
      {"+5", 5},
      {"+ 5", 0},
      {"abc", 0},
      {"", 0},
      {"0x1A", 0},
      {"3.9", 3},
      {"\t\n\v\f\r 42", 42},
      {"--1", 0},
      {"007", 7},
      {"\xA3\xB1\xA3\xB2", 12},  // full-width digits
      {"\xA3\xAD\xA3\xB3", -3},  // full-width minus
      {"\xA3\xAB"
       "4",
       4},                      // full-width plus
      {"\xA1\xA1\xA3\xB5", 5},  // full-width space skipped
      {"1\xA3\xAE"
       "5",
       1},  // full-width '.' ends it
      {"1\xB0\xA1"
       "2",
       1},              // other characters end it
      {"\x81\x31", 0},  // second byte '1' is no digit
      {"9\x81", 9},     // lone lead byte
      {"2147483647", INT_MAX},
      {"2147483648", INT_MIN},  // wraps around
      {"-2147483648", INT_MIN},
      {"4294967297", 1},
      {"99999999999999999999", 1661992959},  // keeps wrapping
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Show(r.text));
    // Overflow wraps modulo 2^32 and is read back as signed: 4294967297 is 2^32 + 1 and gives 1,
    // and 2147483648 is one past INT_MAX and gives INT_MIN.
    EXPECT_EQ(ToInteger(r.text), r.want);
  }
  // Full-width digits typed as Chinese characters in the source.
  EXPECT_EQ(ToInteger("１２"), 12);
}

TEST(TextConvert, SmallConversions) {
  EXPECT_EQ(ToText(-5), "-5");
  EXPECT_EQ(ToText(0), "0");
  // INT_MIN prints in full, with its sign.
  EXPECT_EQ(ToText(INT_MIN), "-2147483648");
  // Code 0 gives an empty text rather than a zero byte.
  EXPECT_EQ(CharFromCode(0), "");
  EXPECT_EQ(CharFromCode(0x41), "A");
  // A code above 0x7F gives that single byte, not a two-byte character.
  EXPECT_EQ(CharFromCode(0xB0), "\xB0");
  EXPECT_EQ(ToBytes("a\xB0"), (ByteSet{0x61, 0xB0}));
  EXPECT_TRUE(ToBytes("").empty());
  // BytesToText stops at the first zero byte, so anything after it is lost and a leading zero
  // gives "".
  EXPECT_EQ(BytesToText({0x61, 0x00, 0x62}), "a");
  EXPECT_EQ(BytesToText({0x00, 0x62}), "");
  EXPECT_EQ(BytesToText({}), "");
  EXPECT_EQ(BytesToText({0x61, 0xB0}), "a\xB0");
}

TEST(TextCompare, CompareTextAndBytesEqual) {
  EXPECT_EQ(CompareText("", ""), 0);
  EXPECT_LT(CompareText("a", "ab"), 0);
  EXPECT_GT(CompareText("ab", "a"), 0);
  // Comparison is by unsigned byte value with no case folding, so a high lead byte sorts after
  // every ASCII letter.
  EXPECT_GT(CompareText("\xB0\xA1", "z"), 0);  // bytes compare unsigned
  EXPECT_NE(CompareText("a", "A"), 0);
  EXPECT_TRUE(BytesEqual({}, BlankBytes(0)));
  EXPECT_TRUE(BytesEqual({0, 1}, {0, 1}));
  // Byte sets of different length are unequal even when every shared byte matches.
  EXPECT_FALSE(BytesEqual({0}, {0, 0}));
}

TEST(TextBytes, ByteSetOperations) {
  const ByteSet abcdef = ToBytes("abcdef");
  struct Row {
    const char* what;
    ByteSet got;
    ByteSet want;
  };
  // Unlike TextMid, whose start 0 with count 2 gives nothing, BytesMid reads from the first byte
  // for any start below 1: start 0 with count 2 gives "ab", and INT_MIN with count 1 gives "a".
  const Row rows[] = {
      {"mid start 0 reads from the first byte", BytesMid(abcdef, 0, 2), ToBytes("ab")},
      {"mid start 7", BytesMid(abcdef, 7, 2), {}},
      {"mid runs past the end", BytesMid(abcdef, 5, 9), ToBytes("ef")},
      {"mid negative count", BytesMid(abcdef, 2, -1), {}},
      {"mid INT_MIN start", BytesMid(abcdef, INT_MIN, 1), ToBytes("a")},
      {"left -3", BytesLeft(abcdef, -3), {}},
      {"left 9", BytesLeft(abcdef, 9), abcdef},
      {"left 2", BytesLeft(abcdef, 2), ToBytes("ab")},
      {"blank 3", BlankBytes(3), (ByteSet{0, 0, 0})},
      {"blank -1", BlankBytes(-1), {}},
      {"concat", ConcatBytes(ByteSet{1}, ByteSet{}, ByteSet{0, 2}), (ByteSet{1, 0, 2})},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  EXPECT_EQ(BytesLength({}), 0);
  EXPECT_EQ(BytesLength(abcdef), 6);
  // BlankText fills with ASCII spaces, and a count of 0 gives the empty text.
  EXPECT_EQ(BlankText(3), "   ");
  EXPECT_EQ(BlankText(0), "");
  // ConcatText and ConcatBytes take any number of arguments, mixing literals and Text values;
  // empty ones add nothing.
  EXPECT_EQ(ConcatText("a", "", "bc", Text("d"), "e"), "abcde");
  EXPECT_EQ(BitOr(1, 2), 3);
  // BitOr takes any number of operands: 1 | 2 | 4 | 0x40000000 gives 0x40000007.
  EXPECT_EQ(BitOr(1, 2, 4, 0x40000000), 0x40000007);
}

TEST(TextListOps, AppendAndRead) {
  TextList list;
  EXPECT_EQ(ListSize(list), 0);
  Text t = "x";
  ListAppend(&list, "");
  ListAppend(&list, t);
  t = "changed";  // the list holds its own copy
  ASSERT_EQ(ListSize(list), 2);
  // Members are numbered from 1, and an appended empty text counts as a member like any other.
  EXPECT_EQ(ListMember(list, 1), "");
  EXPECT_EQ(ListMember(list, 2), "x");
  // Outside 1..ListSize: the empty text, never a stray read.
  EXPECT_EQ(ListMember(list, 0), "");
  EXPECT_EQ(ListMember(list, 3), "");
}

}  // namespace
}  // namespace kestrin
