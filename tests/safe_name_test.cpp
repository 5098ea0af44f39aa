#include "job/safe_name.h"

#include <gtest/gtest.h>

#include <string>

#include "host/files.h"

namespace kestrin {
namespace {

TEST(SafeFolderName, MakesAnyTitleAFolderName) {
  struct Row {
    const char* note;
    Text title;
    Text name;
  };
  const Row rows[] = {
      {"plain title stays", "三体", "三体"},
      {"empty stays empty", "", ""},
      {"climbing out", "../../x", ".._.._x"},
      {"separator", "a/b", "a_b"},
      {"every forbidden ASCII character", "a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"control bytes",
       "a\tb\x01"
       "c\x7f",
       "a_b_c_"},
      {"second byte 0x5C survives", "作品乗", "作品乗"},
      {"second byte 0x7C survives", "亅", "亅"},
      {"0x5C trail before a forbidden one", "乗\\", "乗_"},
      {"lone lead byte at the end", "ab\x81", "ab_"},
      {"pair that is no 936 character",
       "a\x81\x30"
       "b",
       "a_b"},
      {"leading spaces of both kinds", " \xA1\xA1 书", "书"},
      {"trailing spaces and dots", "书. \xA1\xA1..", "书"},
      {"inner spaces and dots stay", "a . b", "a . b"},
      {"only spaces", "   ", "_"},
      {"only dots", "..", "_"},
      {"single dot", ".", "_"},
      {"device name", "CON", "_CON"},
      {"device name, any case", "nul", "_nul"},
      {"device name before a dot", "Com1.txt", "_Com1.txt"},
      {"device name with trailing spaces", "LPT9 .x", "_LPT9 .x"},
      {"not a device name", "CONSOLE", "CONSOLE"},
      {"COM0 is not reserved", "COM0", "COM0"},
      {"device name after trimming", "  aux  ", "_aux"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(SafeFolderName(row.title), row.name);
  }
}

Text Repeat(const Text& piece, int times) {
  Text out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Cut on a character boundary to 200 bytes of 936 and to 255 units on disk:
// UTF-8 bytes on Linux (three for a Chinese character, two for a Greek one),
// UTF-16 units on Windows (which 200 bytes of 936 always meet).
TEST(SafeFolderName, CutsToWhatTheFileSystemTakes) {
  struct Row {
    const char* note;
    Text title;
    Text onLinux;
    Text onWindows;
  };
  const Row rows[] = {
      {"85 Chinese characters: 255 bytes on disk", Repeat("书", 85), Repeat("书", 85),
       Repeat("书", 85)},
      {"86 Chinese characters", Repeat("书", 86), Repeat("书", 85), Repeat("书", 86)},
      {"100 Chinese characters", Repeat("书", 100), Repeat("书", 85), Repeat("书", 100)},
      {"300 Chinese characters", Repeat("书", 300), Repeat("书", 85), Repeat("书", 100)},
      // Byte 200 of 936 is a lead byte: the character goes whole.
      {"one ASCII byte, then Chinese", "a" + Repeat("书", 150), "a" + Repeat("书", 84),
       "a" + Repeat("书", 99)},
      {"mixed, the cut falls on ASCII", "ab" + Repeat("书", 84) + "cdef",
       "ab" + Repeat("书", 84) + "c", "ab" + Repeat("书", 84) + "cdef"},
      // Counted per character, not three bytes each: 100 Greek letters are 200 bytes of UTF-8.
      {"two-byte UTF-8 characters", Repeat("α", 100), Repeat("α", 100), Repeat("α", 100)},
      {"last character ends in 0x5C", Repeat("乗", 90), Repeat("乗", 85), Repeat("乗", 90)},
      {"exactly 200 bytes stays whole", std::string(200, 'y'), std::string(200, 'y'),
       std::string(200, 'y')},
      {"ASCII beyond 200 bytes", std::string(256, 'y'), std::string(200, 'y'),
       std::string(200, 'y')},
      // The cut may leave trailing dots and spaces: they go again.
      {"cut ends in a dot and a space", std::string(198, 'x') + ". tail", std::string(198, 'x'),
       std::string(198, 'x')},
      {"Chinese cut ends in spaces", Repeat("书", 84) + "   " + Repeat("书", 10), Repeat("书", 84),
       Repeat("书", 84) + "   " + Repeat("书", 10)},
      // The cut must not undo the rules that came before it.
      {"nothing but a dot and spaces left", "." + std::string(199, ' ') + "x", "_", "_"},
      {"a device name left", "CON" + std::string(197, ' ') + "x", "_CON", "_CON"},
      {"a device name left after Chinese spaces", "CON" + Repeat("\xA1\xA1", 90) + "x", "_CON",
       "CON" + Repeat("\xA1\xA1", 90) + "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
#ifdef _WIN32
    const Text& expected = row.onWindows;
#else
    const Text& expected = row.onLinux;
#endif
    Text name = SafeFolderName(row.title);
    EXPECT_EQ(name, expected);
    EXPECT_LE(NameUnits(name), kMaxNameUnits);
    EXPECT_EQ(SafeFolderName(name), name);  // settled: a second pass changes nothing
  }
}

// A book file's name leaves room for its extension within the same limits.
TEST(SafeFileName, KeepsRoomForTheExtension) {
  struct Row {
    const char* note;
    Text title;
    Text onLinux;
    Text onWindows;
  };
  const Row rows[] = {
      {"short", "星河", "星河.m4b", "星河.m4b"},
      {"empty: the caller names it", "", "", ""},
      // 84 characters and ".m4b" are 256 bytes of UTF-8: one more goes.
      {"85 Chinese characters", Repeat("书", 85), Repeat("书", 83) + ".m4b",
       Repeat("书", 85) + ".m4b"},
      {"ASCII beyond 196 bytes", std::string(256, 'y'), std::string(196, 'y') + ".m4b",
       std::string(196, 'y') + ".m4b"},
      {"a device name", "con", "_con.m4b", "_con.m4b"},
      {"forbidden characters", "a/b:c", "a_b_c.m4b", "a_b_c.m4b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
#ifdef _WIN32
    const Text& expected = row.onWindows;
#else
    const Text& expected = row.onLinux;
#endif
    Text name = SafeFileName(row.title, ".m4b");
    EXPECT_EQ(name, expected);
    EXPECT_LE(NameUnits(name), kMaxNameUnits);
    EXPECT_LE(name.size(), 200u);
  }
}

#ifndef _WIN32
// iconv has no character for some pairs inside the lead/trail ranges (the
// gaps and user-defined areas of 936); such a name could never be made.
TEST(SafeFolderName, ACharacterTheSystemCannotConvertBecomesAnUnderscore) {
  EXPECT_EQ(SafeFolderName("书\xA2\xA0书\xD7\xFA"
                           "b"),
            "书_书_b");
}
#endif

}  // namespace
}  // namespace kestrin
