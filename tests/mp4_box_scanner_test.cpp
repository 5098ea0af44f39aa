// Whether a downloaded MP4 file is whole: synthetic top-level box layouts,
// each judged fed in one piece, fed a byte at a time and read from a file.
#include "media/mp4_box_scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "host/files.h"
#include "tests/support/temp_folder.h"

namespace kestrin {
namespace {

using namespace std::string_literals;

// Writes `v` as four big-endian bytes, most significant first, each cast keeping only the low 8
// bits of its shift; Be32(108) gives 00 00 00 6C.
std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A box of `type` claiming `claimed` bytes in all, of which `body` body bytes are present.
std::string Box(const char* type, std::uint32_t claimed, std::size_t body) {
  // The 8-byte header (size, then the 4-character type) is followed by `body` bytes of filler. A
  // `claimed` above 8 + body makes a cut box: Box("mdat", 108, 50) is 58 bytes claiming 108, which
  // is the "mdat cut" row's have and claimed.
  return Be32(claimed) + type + std::string(body, '\x5a');
}
// The claimed size is exactly the 8-byte header plus the body, so the box ends where it says;
// Whole("ftyp", 16) is 24 bytes.
std::string Whole(const char* type, std::size_t body) { return Box(type, 8 + body, body); }
// A box with a 64-bit size.
std::string LargeBox(const char* type, std::uint64_t claimed, std::size_t body) {
  // A 32-bit size of 1 means the real size follows as 64 bits in two big-endian halves, making a
  // 16-byte header. LargeBox("mdat", 36, 20) is 36 bytes and whole.
  return Be32(1) + type + Be32(static_cast<std::uint32_t>(claimed >> 32)) +
         Be32(static_cast<std::uint32_t>(claimed)) + std::string(body, '\x5a');
}

const std::string kFtyp = Whole("ftyp", 16);
const std::string kMoov = Whole("moov", 40);
// This 72-byte prefix (a 24-byte ftyp, then a 48-byte moov) starts most rows, because a file whose
// first box is not ftyp is judged kNotMp4.
const std::string kHead = kFtyp + kMoov;

struct Row {
  const char* name;
  std::string bytes;
  Mp4Shape shape;
  const char* box;  // kCutOff: the box named
  // For kCutOff, `have` counts the cut box's bytes present, its header included, and `claimed` is
  // its full size; both are 0 when moov never came.
  std::int64_t have, claimed;
};

// Worked cuts: "cut inside a 64-bit size" has 8 + 2 = 10 bytes present against the 16-byte minimal
// header. "ID3v1 tag after a cut mdat" has 18 mdat bytes plus the 12 tag bytes, 30 in all, so
// trailing bytes count toward the unfinished box.
const Row kRows[] = {
    {"index first", kHead + Whole("mdat", 100), Mp4Shape::kWhole, "", 0, 0},
    {"index last", kFtyp + Whole("mdat", 100) + kMoov, Mp4Shape::kWhole, "", 0, 0},
    {"free box between", kHead + Whole("free", 0) + Whole("mdat", 3), Mp4Shape::kWhole, "", 0, 0},
    {"mdat cut", kHead + Box("mdat", 108, 50), Mp4Shape::kCutOff, "mdat", 58, 108},
    {"mdat cut inside its header's end", kHead + Box("mdat", 108, 0), Mp4Shape::kCutOff, "mdat", 8, 108},
    {"moov at the end cut", kFtyp + Whole("mdat", 10) + Box("moov", 200, 30), Mp4Shape::kCutOff,
     "moov", 38, 200},
    // Cut exactly at a box boundary before the index came.
    {"moov never came", kFtyp + Whole("mdat", 100), Mp4Shape::kCutOff, "moov", 0, 0},
    {"ftyp alone", kFtyp, Mp4Shape::kCutOff, "moov", 0, 0},
    {"64-bit mdat whole", kHead + LargeBox("mdat", 16 + 20, 20), Mp4Shape::kWhole, "", 0, 0},
    {"64-bit mdat cut", kHead + LargeBox("mdat", 16 + 20, 5), Mp4Shape::kCutOff, "mdat", 21, 36},
    {"64-bit mdat past 4 GiB cut", kHead + LargeBox("mdat", 0x100000010ull, 4), Mp4Shape::kCutOff,
     "mdat", 20, 0x100000010ll},
    {"cut inside a 64-bit size", kHead + Be32(1) + "mdat" + "\0\0"s, Mp4Shape::kCutOff, "mdat", 10, 16},
    {"size 0: mdat to the end", kHead + Be32(0) + "mdat" + std::string(77, 'x'), Mp4Shape::kWhole, "",
     0, 0},
    // Tails players ignore.
    {"ID3 tag appended", kHead + Whole("mdat", 10) + "ID3\x04\0\0\0\0\x01\x05"s + std::string(133, 'T'),
     Mp4Shape::kWhole, "", 0, 0},
    // An ID3v1 tag: "TAG" and a title read as a huge size and a printable type.
    {"ID3v1 tag appended", kHead + Whole("mdat", 10) + "TAGThe Title" + std::string(117, ' '),
     Mp4Shape::kWhole, "", 0, 0},
    {"ID3v1 tag after a cut mdat", kHead + Box("mdat", 1000, 10) + "TAGThe Title", Mp4Shape::kCutOff,
     "mdat", 30, 1000},
    {"zero padding", kHead + Whole("mdat", 10) + std::string(4096, '\0'), Mp4Shape::kWhole, "", 0, 0},
    {"three stray bytes", kHead + Whole("mdat", 10) + "\r\n\n", Mp4Shape::kWhole, "", 0, 0},
    {"seven stray bytes", kHead + Whole("mdat", 10) + "abcdefg", Mp4Shape::kWhole, "", 0, 0},
    {"a size under 8", kHead + Whole("mdat", 10) + Be32(4) + "free" + "zz", Mp4Shape::kWhole, "", 0, 0},
    {"a 64-bit size under 16", kHead + Whole("mdat", 1) + LargeBox("free", 9, 0), Mp4Shape::kWhole, "",
     0, 0},
    // Not MP4 at all: stored as they come.
    {"empty", "", Mp4Shape::kNotMp4, "", 0, 0},
    {"shorter than a header", "\0\0\0\x10"s + "ft", Mp4Shape::kNotMp4, "", 0, 0},
    {"an MP3 file", "ID3\x03\0\0\0\0\0\0\xff\xfb\x90\x64"s + std::string(500, 'm'), Mp4Shape::kNotMp4,
     "", 0, 0},
    {"an HTML page", "<!DOCTYPE html><html>...</html>", Mp4Shape::kNotMp4, "", 0, 0},
    {"first box not ftyp", Whole("mdat", 100), Mp4Shape::kNotMp4, "", 0, 0},
};

// The trace names the row and the feeding mode. Box type and byte counts are compared only when
// the expected shape is kCutOff.
void ExpectVerdict(const Row& row, const Mp4Verdict& v, const char* how) {
  SCOPED_TRACE(std::string(row.name) + " (" + how + ")");
  EXPECT_EQ(v.shape, row.shape);
  if (row.shape != Mp4Shape::kCutOff) return;
  EXPECT_STREQ(v.boxType, row.box);
  EXPECT_EQ(v.have, row.have);
  EXPECT_EQ(v.claimed, row.claimed);
}

// Each row is fed whole, then one byte per call, then read from disk, and all three must agree.
// This shows the scanner keeps its state across Feed calls split anywhere, even inside a header.
TEST(Mp4BoxScanner, JudgesEachLayoutHoweverItArrives) {
  TempFolder temp;
  for (const Row& row : kRows) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(row.bytes.data());
    Mp4BoxScanner whole;
    whole.Feed(data, row.bytes.size());
    ExpectVerdict(row, whole.Finish(), "one piece");
    // BytesSeen counts every fed byte, tails and padding included.
    EXPECT_EQ(whole.BytesSeen(), static_cast<std::int64_t>(row.bytes.size())) << row.name;

    Mp4BoxScanner bytewise;
    for (std::size_t i = 0; i < row.bytes.size(); ++i) bytewise.Feed(data + i, 1);
    ExpectVerdict(row, bytewise.Finish(), "a byte at a time");

    const Text path = JoinPath(temp.text(), "episode.m4a");
    ASSERT_TRUE(WriteWholeFile(path, ByteSet(row.bytes.begin(), row.bytes.end())));
    // CheckMp4File reads the written file itself and must reach the same verdict as the in-memory
    // scans.
    ExpectVerdict(row, CheckMp4File(path), "from the file");
  }
}

// After Reset, a whole file judges kWhole, so the cut mdat fed before leaves no trace.
TEST(Mp4BoxScanner, ResetStartsAFreshFile) {
  const std::string cut = kHead + Box("mdat", 108, 50);
  const std::string whole = kHead + Whole("mdat", 100);
  Mp4BoxScanner scanner;
  scanner.Feed(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size());
  scanner.Reset();
  scanner.Feed(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size());
  EXPECT_EQ(scanner.Finish().shape, Mp4Shape::kWhole);
}

// An absent file yields kNotMp4, not kCutOff.
TEST(Mp4BoxScanner, MissingFileTellsNothing) {
  TempFolder temp;
  EXPECT_EQ(CheckMp4File(JoinPath(temp.text(), "none.m4a")).shape, Mp4Shape::kNotMp4);
}

// A default verdict describes as empty. A cut box with counts names both numbers. A fresh verdict
// with only the shape and type set gives the missing-box form, as for a moov that never came.
TEST(DescribeCutOff, NamesTheBoxAndItsBytes) {
  Mp4Verdict v;
  EXPECT_EQ(DescribeCutOff(v), "");
  v.shape = Mp4Shape::kCutOff;
  std::memcpy(v.boxType, "mdat", 4);
  v.have = 1000;
  v.claimed = 52000;
  EXPECT_EQ(DescribeCutOff(v), "文件不完整：mdat 盒只有 1000 字节，应有 52000 字节");
  v = Mp4Verdict();
  v.shape = Mp4Shape::kCutOff;
  std::memcpy(v.boxType, "moov", 4);
  EXPECT_EQ(DescribeCutOff(v), "文件不完整：缺少 moov 盒");
}

}  // namespace
}  // namespace kestrin
