// Our QR encoder, judged by a real decoder: every code is drawn as a picture
// and read back by zbarimg, which must give the very text encoded.
#include "text/qr_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/zbar.h"

namespace kestrin {
namespace {

using zbartest::GreyPicture;

// The code drawn black on white with its quiet zone, `scale` pixels a module.
GreyPicture Draw(const QrCode& code, int scale) {
  GreyPicture picture;
  const int side = (code.size + 2 * kQrQuietZone) * scale;
  picture.width = picture.height = side;
  picture.pixels.assign(std::size_t(side) * side, 255);
  for (int y = 0; y < code.size; ++y) {
    for (int x = 0; x < code.size; ++x) {
      if (!code.Dark(x, y)) continue;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
          picture.pixels[std::size_t((y + kQrQuietZone) * scale + dy) * side +
                         std::size_t((x + kQrQuietZone) * scale + dx)] = 0;
    }
  }
  return picture;
}

// The terminal's lines drawn as a terminal shows them with light text on a
// dark background: each glyph a column of two modules, a block's part light.
GreyPicture DrawTerminal(const std::string& lines, int scale, std::string* problem) {
  std::vector<std::vector<int>> rows;  // per line, each glyph: bit 1 top light, bit 2 bottom
  rows.emplace_back();
  for (std::size_t i = 0; i < lines.size();) {
    if (lines[i] == '\n') {
      rows.emplace_back();
      ++i;
    } else if (lines[i] == ' ') {
      rows.back().push_back(0);
      ++i;
    } else if (lines.compare(i, 3, "\xE2\x96\x80") == 0) {
      rows.back().push_back(1), i += 3;
    } else if (lines.compare(i, 3, "\xE2\x96\x84") == 0) {
      rows.back().push_back(2), i += 3;
    } else if (lines.compare(i, 3, "\xE2\x96\x88") == 0) {
      rows.back().push_back(3), i += 3;
    } else {
      *problem = "an unexpected byte at " + std::to_string(i);
      return {};
    }
  }
  if (!rows.back().empty()) *problem = "the last line has no newline";
  rows.pop_back();
  GreyPicture picture;
  picture.width = int(rows.front().size()) * scale;
  picture.height = int(rows.size()) * 2 * scale;
  picture.pixels.assign(std::size_t(picture.width) * picture.height, 0);
  for (std::size_t line = 0; line < rows.size(); ++line) {
    if (rows[line].size() != rows.front().size()) *problem = "lines of different widths";
    for (std::size_t x = 0; x < rows[line].size() && x < rows.front().size(); ++x) {
      for (int half = 0; half < 2; ++half) {
        if (!(rows[line][x] & (1 << half))) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx)
            picture.pixels[(line * 2 * scale + std::size_t(half * scale + dy)) *
                               std::size_t(picture.width) +
                           x * std::size_t(scale) + std::size_t(dx)] = 255;
      }
    }
  }
  return picture;
}

std::string Repeat(std::string_view part, std::size_t length) {
  std::string out;
  while (out.size() < length) out += part;
  out.resize(length);
  return out;
}

struct Row {
  const char* what;
  std::string text;
  QrCorrection correction;
  int version;  // the smallest that holds it
};

std::vector<Row> Rows() {
  const std::string feed60 = "http://192.168.1.20:9075/0123456789abcdef0123456789abcdef/fee";
  const std::string feed120 =
      "http://[fe80::1234:5678:9abc:def0%25wlp2s0]:9075/0123456789abcdef0123456789abcdef/"
      "0123456789abcdef/feed.xml?";
  return {
      {"a short address", "http://10.0.0.2:9075/", QrCorrection::kMedium, 2},
      {"one byte", "a", QrCorrection::kMedium, 1},
      {"60 characters", Repeat(feed60, 60), QrCorrection::kMedium, 4},  // two blocks
      {"60 characters at L", Repeat(feed60, 60), QrCorrection::kLow, 4},
      // From version 7 the version itself is written twice beside the finders.
      {"120 characters", Repeat(feed120, 120), QrCorrection::kMedium, 7},
      {"120 characters at L", Repeat(feed120, 120), QrCorrection::kLow, 6},
      {"digits", "0123456789012345678901234567890123456789", QrCorrection::kMedium, 3},
      // Said to be UTF-8 (ECI 26): a reader that guesses reads Shift JIS.
      {"Chinese in UTF-8", reinterpret_cast<const char*>(u8"手机收听：第1集《三体》"),
       QrCorrection::kMedium, 3},
      // Version 10: a 16-bit count, five blocks of two lengths.
      {"200 bytes", Repeat("kestrin-", 200), QrCorrection::kMedium, 10},
      {"the most version 10-M holds", Repeat("x", 213), QrCorrection::kMedium, 10},
      {"the most version 1-L holds", Repeat("y", 17), QrCorrection::kLow, 1},
      {"one more than 1-L holds", Repeat("y", 18), QrCorrection::kLow, 2},
  };
}

TEST(QrCode, ZbarimgReadsBackWhatWasEncoded) {
  if (!zbartest::HaveZbarimg()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  TempFolder folder;
  for (const Row& row : Rows()) {
    const QrCode code = EncodeQr(row.text, row.correction);
    ASSERT_EQ(code.version, row.version) << row.what;
    ASSERT_EQ(code.size, 4 * row.version + 17) << row.what;
    for (int scale : {2, 3, 5}) {
      const auto path = folder.path() / "code.pgm";
      ASSERT_TRUE(zbartest::WritePgm(Draw(code, scale), path));
      EXPECT_EQ(zbartest::Zbarimg(path), row.text)
          << row.what << " at " << scale << " pixels a module (mask " << code.mask << ")";
    }
  }
}

TEST(QrCode, EveryMaskReads) {
  // The mask is chosen by penalty, so a table of texts may never reach some
  // masks; these texts were picked to land on each of the eight at least once.
  if (!zbartest::HaveZbarimg()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  TempFolder folder;
  std::vector<bool> seen(8, false);
  for (int i = 0; i < 200 && std::count(seen.begin(), seen.end(), false) > 0; ++i) {
    const std::string text = "http://192.168.1." + std::to_string(i) + ":9075/";
    const QrCode code = EncodeQr(text);
    if (seen[std::size_t(code.mask)]) continue;
    seen[std::size_t(code.mask)] = true;
    const auto path = folder.path() / "code.pgm";
    ASSERT_TRUE(zbartest::WritePgm(Draw(code, 3), path));
    EXPECT_EQ(zbartest::Zbarimg(path), text) << "mask " << code.mask;
  }
  for (int mask = 0; mask < 8; ++mask) EXPECT_TRUE(seen[std::size_t(mask)]) << "mask " << mask;
}

TEST(QrCode, TooLongIsNoCode) {
  EXPECT_EQ(EncodeQr(Repeat("x", 214), QrCorrection::kMedium).size, 0);
  EXPECT_EQ(EncodeQr(Repeat("x", 271), QrCorrection::kLow).version, 10);
  EXPECT_EQ(EncodeQr(Repeat("x", 272), QrCorrection::kLow).size, 0);
  EXPECT_EQ(QrTerminalLines(QrCode{}), "");
}

TEST(QrCode, TerminalLinesReadBack) {
  if (!zbartest::HaveZbarimg()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  TempFolder folder;
  for (const Row& row : Rows()) {
    const QrCode code = EncodeQr(row.text, row.correction);
    const std::string lines = QrTerminalLines(code);
    std::string problem;
    const GreyPicture picture = DrawTerminal(lines, 3, &problem);
    ASSERT_EQ(problem, "") << row.what;
    // The quiet zone on every side: a terminal's lines cover two rows each.
    EXPECT_EQ(picture.width, (code.size + 2 * kQrQuietZone) * 3) << row.what;
    EXPECT_EQ(picture.height, (code.size + 2 * kQrQuietZone + 1) * 3) << row.what;
    const auto path = folder.path() / "terminal.pgm";
    ASSERT_TRUE(zbartest::WritePgm(picture, path));
    EXPECT_EQ(zbartest::Zbarimg(path), row.text) << row.what;
  }
}

}  // namespace
}  // namespace kestrin
