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
  std::string out = "'";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "'";
}

std::string Show(std::optional<int> v) { return v ? std::to_string(*v) : "omitted"; }

TEST(TextCut, LeftRightMidClampCounts) {
  struct Row {
    const char* what;
    Text got;
    Text want;
  };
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
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  EXPECT_EQ(TextLength(""), 0);
  EXPECT_EQ(TextLength("a\xB0\xA1"), 3);
}

struct FindRow {
  const char* what;
  Text text;
  Text sub;
  std::optional<int> start;
  std::optional<bool> ignoreCase;
  int want;
};

TEST(TextSearch, FindText) {
  const FindRow rows[] = {
      {"empty subtext", "abc", "", std::nullopt, std::nullopt, 1},
      {"empty subtext ignores start", "abc", "", 2, std::nullopt, 1},
      {"empty subtext, start past end", "abc", "", 4, std::nullopt, -1},
      {"empty subtext in empty text", "", "", std::nullopt, std::nullopt, -1},
      {"empty text", "", "a", std::nullopt, std::nullopt, -1},
      {"start 2", "abcabc", "abc", 2, std::nullopt, 4},
      {"start 0", "abcabc", "abc", 0, std::nullopt, 1},
      {"start -5", "abcabc", "abc", -5, std::nullopt, 1},
      {"start INT_MIN", "abcabc", "abc", INT_MIN, std::nullopt, 1},
      {"start 7", "abcabc", "abc", 7, std::nullopt, -1},
      {"start at the match", "abcabc", "abc", 4, std::nullopt, 4},
      {"subtext longer than rest", "abcab", "abc", 3, std::nullopt, -1},
      {"match ends in last byte", "xxab", "ab", std::nullopt, std::nullopt, 3},
      {"ignore case true", "ABC", "b", std::nullopt, true, 2},
      {"ignore case false", "ABC", "b", std::nullopt, false, -1},
      {"ignore case omitted", "ABC", "b", std::nullopt, std::nullopt, -1},
      {"ignore case, mixed subtext", "xContent-TYPE", "content-type", std::nullopt, true, 2},
      {"ignore case, first byte not a letter", "a-B-b", "-b", std::nullopt, true, 2},
      // 0x81 0x41 is one character: its second byte 'A' is not a start.
      {"second byte is not a start",
       "\x81"
       "AA",
       "A", std::nullopt, std::nullopt, 3},
      {"second byte 0x5C", "\x95\x5C\\", "\\", std::nullopt, std::nullopt, 3},
      {"second byte 0x7C only", "\x81|", "|", std::nullopt, std::nullopt, -1},
      // Runs of high bytes: parity decides where characters begin.
      {"after even run",
       "\xB0\xA1\xB0\xA1"
       "b",
       "b", std::nullopt, std::nullopt, 5},
      {"two-byte subtext on a start", "\xA1\xB0\xA1\xB0", "\xA1\xB0", 3, std::nullopt, 3},
      {"two-byte subtext straddling", "\xB0\xA1\xB0\xA1", "\xA1\xB0", std::nullopt, std::nullopt,
       -1},
      // The walk begins at the start position even on a second byte.
      {"walk begins on a second byte",
       "\x81"
       "AA",
       "A", 2, std::nullopt, 2},
      {"walk from second byte shifts pairs", "\xB0\xA1\xB0\xA1", "\xA1\xB0", 2, std::nullopt, 2},
      // A lone lead byte at the end ends the scan.
      {"lone lead byte not found", "ab\x81", "\x81", std::nullopt, std::nullopt, -1},
      {"lead byte with its pair is found", "ab\x81\x41", "\x81", std::nullopt, std::nullopt, 3},
      {"match before a lone lead", "ab\x81", "b", std::nullopt, std::nullopt, 2},
      {"ignore case never folds second bytes' start",
       "\x81"
       "a",
       "A", std::nullopt, true, -1},
      // Ignore case compares second bytes folded too.
      {"ignore case folds second bytes in the comparison",
       "\x81"
       "a",
       "\x81"
       "A",
       std::nullopt, true, 1},
  };
  for (const FindRow& r : rows) {
    SCOPED_TRACE(std::string(r.what) + " text=" + Show(r.text) + " sub=" + Show(r.sub) +
                 " start=" + Show(r.start));
    EXPECT_EQ(FindText(r.text, r.sub, r.start, r.ignoreCase), r.want);
  }
}

TEST(TextSearch, FindTextReverse) {
  const std::nullopt_t no = std::nullopt;
  const FindRow rows[] = {
      {"omitted start", "a.b.c", ".", no, no, 4},
      {"start 5", "a.b.c", ".", 5, no, 4},
      {"start 4 finds only dots below 4", "a.b.c", ".", 4, no, 2},
      {"start 2", "a.b.c", ".", 2, no, -1},
      {"start 1", "a.b.c", ".", 1, no, -1},
      {"start 0", "a.b.c", ".", 0, no, -1},
      {"start -1 (an earlier miss)", "a.b.c", ".", -1, no, -1},
      {"given start n misses the last byte", "a.b.", ".", 4, no, 2},
      {"omitted start reaches the last byte", "a.b.", ".", no, no, 4},
      {"start past the end", "a.b.", ".", 99, no, 4},
      {"empty subtext", "abc", "", no, no, 1},
      {"empty subtext, start 1", "abc", "", 1, no, -1},
      {"empty subtext, empty text", "", "", no, no, -1},
      {"multi-byte subtext must fit in window", "abcab", "ab", 5, no, 1},
      {"multi-byte subtext fits", "abcab", "ab", 6, no, 4},
      {"overlapping: the last start", "aaaa", "aa", no, no, 3},
      {"ignore case", "xAxa", "A", no, true, 4},
      {"second byte is not a start",
       "a\x81"
       "a",
       "a", no, no, 1},
      {"second byte start, ignore case",
       "A\x81"
       "a",
       "a", no, true, 1},
      {"after a high-byte run",
       "\xB0\xA1\xB0"
       "a"
       "a",
       "a", no, no, 5},
      {"inside a run of characters", "\xB0\xA1\xB0\xA1\xB0\xA1", "\xA1\xB0", no, no, -1},
      {"lone lead byte not found",
       "\x81"
       "b\x81",
       "\x81", no, no, 1},
      {"lone lead byte at the end", "a\x81", "\x81", no, no, -1},
      {"lead byte at the window's end has its pair", "a\x81\x41", "\x81", 3, no, 2},
  };
  for (const FindRow& r : rows) {
    SCOPED_TRACE(std::string(r.what) + " text=" + Show(r.text) + " sub=" + Show(r.sub) +
                 " start=" + Show(r.start));
    EXPECT_EQ(FindTextReverse(r.text, r.sub, r.start, r.ignoreCase), r.want);
  }
}

// Reference walks, byte by byte as the character step reads, to check the
// searches on texts rich in two-byte characters.
bool Matches(const Text& t, std::size_t p, const Text& s, bool ic) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(t[p + i]);
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (ic) {
      if (a >= 'A' && a <= 'Z') a += 32;
      if (b >= 'A' && b <= 'Z') b += 32;
    }
    if (a != b) return false;
  }
  return true;
}

int ReferenceFind(const Text& t, const Text& s, std::size_t o, bool ic) {
  if (o >= t.size()) return -1;
  if (s.empty()) return 1;
  for (std::size_t p = o; p < t.size();) {
    bool lead = static_cast<unsigned char>(t[p]) >= 0x80;
    if (lead && p + 1 == t.size()) return -1;
    if (t.size() - p < s.size()) return -1;
    if (Matches(t, p, s, ic)) return static_cast<int>(p) + 1;
    p += lead ? 2 : 1;
  }
  return -1;
}

int ReferenceFindReverse(const Text& t, const Text& s, std::size_t w, bool ic) {
  if (s.empty()) return w > 0 ? 1 : -1;
  int found = -1;
  for (std::size_t p = 0; p < t.size();) {
    bool lead = static_cast<unsigned char>(t[p]) >= 0x80;
    if (lead && p + 1 == t.size()) break;
    if (w < p || w - p < s.size()) break;
    if (Matches(t, p, s, ic)) found = static_cast<int>(p) + 1;
    p += lead ? 2 : 1;
  }
  return found;
}

TEST(TextSearch, AgreesWithCharacterWalkOnRandomTexts) {
  // Few distinct bytes so that matches, letter cases and high-byte runs of
  // every parity are common.
  const unsigned char alphabet[] = {'a', 'A', 'b', '.', 0x81, 0xA1, 0xB0, 0x41};
  std::mt19937 rng(12345);
  auto randomText = [&](std::size_t maxLen) {
    Text t(rng() % (maxLen + 1), ' ');
    for (char& c : t) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    return t;
  };
  for (int round = 0; round < 20000; ++round) {
    Text t = randomText(24);
    Text s = randomText(3);
    bool ic = rng() % 2;
    int start = static_cast<int>(rng() % (t.size() + 3)) - 1;
    std::size_t o = start <= 1 ? 0 : static_cast<std::size_t>(start - 1);
    std::size_t w = start <= 1 ? 0 : std::min<std::size_t>(start - 1, t.size());
    SCOPED_TRACE("text=" + Show(t) + " sub=" + Show(s) + " start=" + std::to_string(start) +
                 " ignoreCase=" + std::to_string(ic));
    ASSERT_EQ(FindText(t, s, start, ic), ReferenceFind(t, s, o, ic));
    ASSERT_EQ(FindText(t, s, std::nullopt, ic), ReferenceFind(t, s, 0, ic));
    ASSERT_EQ(FindTextReverse(t, s, start, ic), ReferenceFindReverse(t, s, w, ic));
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
  const Row rows[] = {
      {"overlap: leftmost wins", "aaa", "aa", "b", no, no, true, "ba"},
      {"all occurrences", "a.b.c", ".", "::", no, no, true, "a::b::c"},
      {"replacement omitted removes", "a.b.c", ".", no, no, no, true, "abc"},
      {"empty subtext unchanged", "abc", "", "x", no, no, true, "abc"},
      {"empty text", "", "a", "x", no, no, true, ""},
      {"match case false replaces both spellings", "Content-type: a\r\nCONTENT-TYPE: b",
       "content-type", "X", no, no, false, "X: a\r\nX: b"},
      {"match case true keeps other spellings", "Aa", "a", "x", no, no, true, "Ax"},
      {"replacement not searched again", "ab", "a", "aa", no, no, true, "aab"},
      {"start keeps the bytes before it", "a.b.c", ".", "", 3, no, true, "a.bc"},
      {"start past the end", "a.b", ".", "", 4, no, true, "a.b"},
      {"start 0 is position 1", ".a", ".", "", 0, no, true, "a"},
      {"count 1", "a.b.c", ".", "", no, 1, true, "ab.c"},
      {"count 0 unchanged", "a.b.c", ".", "", no, 0, true, "a.b.c"},
      {"negative count replaces all", "a.b.c", ".", "", no, -1, true, "abc"},
      {"second byte not replaced",
       "\x81"
       "AA",
       "A", "x", no, no, true,
       "\x81"
       "Ax"},
      {"walk resumes right after the replaced bytes",
       "\x81\x81"
       "A",
       "\x81", "-", no, no, true, "--A"},
      {"two-byte subtext",
       "\xB0\xA1"
       "x\xB0\xA1",
       "\xB0\xA1", "-", no, no, true, "-x-"},
      // A lone lead byte at the end: dropped by a one-byte subtext's walk,
      // kept by a longer one, kept when the count runs out first.
      {"lone lead, one-byte subtext", "a.b\x81", ".", "", no, no, true, "ab"},
      {"lone lead, two-byte subtext", "a..b\x81", "..", "", no, no, true, "ab\x81"},
      {"lone lead, count ran out", "a.b\x81", ".", "", no, 1, true, "ab\x81"},
      {"lone lead is the subtext",
       "\x81"
       "b\x81",
       "\x81", "", no, no, true, "b"},
      {"pair at the end is not lone", "a.\x81\x41", ".", "", no, no, true, "a\x81\x41"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.what) + " text=" + Show(r.text));
    EXPECT_EQ(ReplaceSubtext(r.text, r.sub, r.with, r.start, r.count, r.matchCase), r.want);
  }
}

TEST(TextRewrite, SpacesAndCase) {
  struct Row {
    const char* what;
    Text (*op)(const Text&);
    Text text;
    Text want;
  };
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
  const Row rows[] = {
      {"empty members kept, no empty last", "a;;b;", ";", no, {"a", "", "b"}},
      {"leading separator", ";a", ";", no, {"", "a"}},
      {"no separator inside", "abc", ";", no, {"abc"}},
      {"empty text", "", ";", no, {}},
      {"empty separator", "abc", "", no, {"abc"}},
      {"separator omitted is a comma", "a,b", no, no, {"a", "b"}},
      {"multi-byte separator", "a; b; c", "; ", no, {"a", "b", "c"}},
      {"separator only", ";", ";", no, {""}},
      {"letter case counts", "aXbxc", "x", no, {"aXb", "c"}},
      {"limit 2", "a;b;c", ";", 2, {"a", "b"}},
      {"limit 3 with rest", "a;b;c", ";", 3, {"a", "b", "c"}},
      {"limit 0", "a;b", ";", 0, {}},
      {"negative limit counts as 0", "a;b", ";", -4, {}},
      {"second byte is no separator", "\x81;a;b", ";", no, {"\x81;a", "b"}},
      {"lone lead byte kept", "a;\x81", ";", no, {"a", "\x81"}},
      {"lone lead byte as separator", "a\x81", "\x81", no, {"a\x81"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.what) + " text=" + Show(r.text));
    EXPECT_EQ(SplitText(r.text, r.sep, r.limit), r.want);
  }
}

TEST(TextConvert, ToInteger) {
  struct Row {
    Text text;
    int want;
  };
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
    EXPECT_EQ(ToInteger(r.text), r.want);
  }
  // Full-width digits typed as Chinese characters in the source.
  EXPECT_EQ(ToInteger("１２"), 12);
}

TEST(TextConvert, SmallConversions) {
  EXPECT_EQ(ToText(-5), "-5");
  EXPECT_EQ(ToText(0), "0");
  EXPECT_EQ(ToText(INT_MIN), "-2147483648");
  EXPECT_EQ(CharFromCode(0), "");
  EXPECT_EQ(CharFromCode(0x41), "A");
  EXPECT_EQ(CharFromCode(0xB0), "\xB0");
  EXPECT_EQ(ToBytes("a\xB0"), (ByteSet{0x61, 0xB0}));
  EXPECT_TRUE(ToBytes("").empty());
  EXPECT_EQ(BytesToText({0x61, 0x00, 0x62}), "a");
  EXPECT_EQ(BytesToText({0x00, 0x62}), "");
  EXPECT_EQ(BytesToText({}), "");
  EXPECT_EQ(BytesToText({0x61, 0xB0}), "a\xB0");
}

TEST(TextCompare, CompareTextAndBytesEqual) {
  EXPECT_EQ(CompareText("", ""), 0);
  EXPECT_LT(CompareText("a", "ab"), 0);
  EXPECT_GT(CompareText("ab", "a"), 0);
  EXPECT_GT(CompareText("\xB0\xA1", "z"), 0);  // bytes compare unsigned
  EXPECT_NE(CompareText("a", "A"), 0);
  EXPECT_TRUE(BytesEqual({}, BlankBytes(0)));
  EXPECT_TRUE(BytesEqual({0, 1}, {0, 1}));
  EXPECT_FALSE(BytesEqual({0}, {0, 0}));
}

TEST(TextBytes, ByteSetOperations) {
  const ByteSet abcdef = ToBytes("abcdef");
  struct Row {
    const char* what;
    ByteSet got;
    ByteSet want;
  };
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
  EXPECT_EQ(BlankText(3), "   ");
  EXPECT_EQ(BlankText(0), "");
  EXPECT_EQ(ConcatText("a", "", "bc", Text("d"), "e"), "abcde");
  EXPECT_EQ(BitOr(1, 2), 3);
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
  EXPECT_EQ(ListMember(list, 1), "");
  EXPECT_EQ(ListMember(list, 2), "x");
  // Outside 1..ListSize: the empty text, never a stray read.
  EXPECT_EQ(ListMember(list, 0), "");
  EXPECT_EQ(ListMember(list, 3), "");
}

}  // namespace
}  // namespace kestrin
