#include "job/safe_name.h"

#include <gtest/gtest.h>

#include <string>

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
      {"control bytes", "a\tb\x01" "c\x7f", "a_b_c_"},
      {"second byte 0x5C survives", "作品乗", "作品乗"},
      {"second byte 0x7C survives", "亅", "亅"},
      {"0x5C trail before a forbidden one", "乗\\", "乗_"},
      {"lone lead byte at the end", "ab\x81", "ab_"},
      {"pair that is no 936 character", "a\x81\x30" "b", "a_b"},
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

TEST(SafeFolderName, CutsAt200BytesOnACharacterBoundary) {
  // 1 ASCII byte, then two-byte characters: byte 200 is a lead byte.
  Text title = "a";
  for (int i = 0; i < 150; ++i) title += "书";
  Text name = SafeFolderName(title);
  EXPECT_EQ(name.size(), 199u);
  EXPECT_EQ(name, title.substr(0, 199));

  // A cut that ends in dots and spaces trims them again.
  Text dotted = std::string(198, 'x') + ". " + "tail";
  EXPECT_EQ(SafeFolderName(dotted), std::string(198, 'x'));

  // The cut must not undo the rules that came before it.
  EXPECT_EQ(SafeFolderName("." + std::string(199, ' ') + "x"), "_");  // nothing but a dot and spaces left
  EXPECT_EQ(SafeFolderName("CON" + std::string(197, ' ') + "x"), "_CON");  // a device name left

  // Exactly 200 bytes stays whole.
  EXPECT_EQ(SafeFolderName(std::string(200, 'y')), std::string(200, 'y'));
}

}  // namespace
}  // namespace kestrin
