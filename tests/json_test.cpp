// The JSON both kestrin-cli's --json lines and the windows' test channels write.
#include "text/json.h"

#include <gtest/gtest.h>

#include "text/utf8_bytes.h"

namespace kestrin {
namespace {

TEST(Json, Strings) {
  struct Row {
    std::string utf8;
    std::string json;
  };
  const Row rows[] = {
      {"", R"("")"},
      {"plain /book/1.html", R"("plain /book/1.html")"},
      {Utf8Bytes(u8"第1集"), Utf8Bytes(u8"\"第1集\"")},  // UTF-8 passes as it is
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Users", R"("C:\\Users")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(JsonString(row.utf8), row.json) << "for " << row.json;
  }
}

TEST(Json, Numbers) {
  EXPECT_EQ(JsonNumbers({}), "[]");
  EXPECT_EQ(JsonNumbers({7}), "[7]");
  EXPECT_EQ(JsonNumbers({1, 20, -3}), "[1,20,-3]");
}

}  // namespace
}  // namespace kestrin
