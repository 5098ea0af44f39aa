// The book file joined from the committed episodes, judged by FFmpeg's tools
// (an independent reader) where they are installed, and on Windows by the
// boxes themselves: chapters, metadata, every packet byte for byte, a clean
// decode, and the refusals and stops that must leave no file.
#include "media/book_file.h"
#include "media/book_intro.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/stop_signal.h"
#include "kestrin_build.h"
#include "tests/support/chapter_readers.h"
#include "tests/support/ffprobe.h"
#include "tests/support/mp4_boxes.h"
#include "tests/support/temp_folder.h"
#include "text/utf8_bytes.h"

namespace kestrin {
namespace {

using namespace mp4test;

const Text kTitle = "三体";  // code page 936, as every Text
const std::string kTitleUtf8 = Utf8Bytes(u8"三体");

BookFileResult Join(const std::vector<std::string>& fixtures, const Text& output,
                    std::function<void(std::int64_t, std::int64_t)> progress = nullptr) {
  BookFileRequest request;
  for (const std::string& f : fixtures) request.episodes.push_back(FixturePath(f));
  request.title = kTitle;
  request.address = "http://127.0.0.1:8975/book/975.html";
  request.outputPath = output;
  request.progress = std::move(progress);
  return WriteBookFile(request);
}

std::string ChapterTitle(int n) {
  static const char8_t* const kNumbers[] = {u8"第1集", u8"第2集", u8"第3集"};
  return Utf8Bytes(kNumbers[n - 1]);
}

// The audio track's and the chapter track's stsz: their sample counts.
std::uint32_t SampleCount(const std::string& book, int trak) {
  const std::size_t t = FindBox(book, "moov/trak", 0, std::string::npos, trak);
  const std::size_t stsz = FindBox(book, "mdia/minf/stbl/stsz", t + 8, t + Get32(book, t));
  return stsz == std::string::npos ? 0 : Get32(book, stsz + 16);
}

TEST(BookFile, ThreeEpisodes) {
  TempFolder folder;
  const Text out = JoinPath(folder.text(), "book.m4b");
  std::int64_t lastWritten = -1, lastTotal = -1;
  const BookFileResult r = Join({"1.m4a", "2.m4a", "3.m4a"}, out, [&](std::int64_t w, std::int64_t t) {
    EXPECT_GE(w, lastWritten);
    lastWritten = w;
    lastTotal = t;
  });
  ASSERT_TRUE(r.written) << r.error;
  EXPECT_TRUE(r.error.empty());
  EXPECT_EQ(lastWritten, FileSize(out));
  EXPECT_EQ(lastTotal, FileSize(out));
  EXPECT_FALSE(FileExists(out + ".part"));

  // Our own look at the boxes (the only judge under wine).
  std::string book;
  {
    ByteSet bytes;
    ASSERT_TRUE(ReadSmallFile(out, 1 << 20, &bytes));
    book.assign(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(book.compare(8, 4, "M4B "), 0);
  EXPECT_LT(FindBox(book, "moov"), FindBox(book, "mdat"));  // the index first
  EXPECT_EQ(SampleCount(book, 0), 30u + 27u + 32u);
  EXPECT_EQ(SampleCount(book, 1), 3u);
  EXPECT_NE(FindBox(book, "moov/udta/chpl"), std::string::npos);
  const std::size_t nam = FindBox(book, "moov/udta/meta/ilst/\xA9nam");
  ASSERT_NE(nam, std::string::npos);
  EXPECT_EQ(book.substr(nam + 24, Get32(book, nam) - 24), kTitleUtf8);

  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffprobe: the book checked by its boxes only";
  // Chapters: titles, and each start on its episode's first packet in the book.
  const std::vector<std::string> chapters =
      Lines(Shell("ffprobe -v error -of csv=p=0 -show_entries chapter=start:chapter_tags=title '" + out + "'"));
  const std::vector<std::string> pts =
      Lines(Shell("ffprobe -v error -select_streams a:0 -show_entries packet=pts -of default=nw=1:nk=1 '" + out + "'"));
  ASSERT_EQ(chapters.size(), 3u) << Shell("ffprobe -v error -show_chapters '" + out + "'");
  ASSERT_EQ(pts.size(), 30u + 27u + 32u);
  const std::size_t firstPacket[] = {0, 30, 57};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 1);
    const std::vector<std::string> fields = [&] {
      std::vector<std::string> f;
      std::size_t at = 0;
      for (std::size_t c; (c = chapters[i].find(',', at)) != std::string::npos; at = c + 1) f.push_back(chapters[i].substr(at, c - at));
      f.push_back(chapters[i].substr(at));
      return f;
    }();
    ASSERT_EQ(fields.size(), 2u) << chapters[i];
    // Same timescale (the sample rate); the first episode's priming is edited out before 0.
    EXPECT_EQ(fields[0], i == 0 ? "0" : pts[firstPacket[i]]);
    EXPECT_EQ(fields[1], ChapterTitle(i + 1));
  }
  const std::string tags = Shell("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + out + "'");
  for (const std::string& want :
       {"TAG:title=" + kTitleUtf8, "TAG:album=" + kTitleUtf8, "TAG:genre=" + Utf8Bytes(u8"有声书"),
        std::string("TAG:comment=http://127.0.0.1:8975/book/975.html"), std::string("TAG:encoder=Kestrin "),
        std::string("TAG:media_type=2"), std::string("TAG:major_brand=M4B ")}) {
    EXPECT_NE(tags.find(want), std::string::npos) << want << " not in\n" << tags;
  }
  // Every packet byte for byte, in order.
  std::vector<std::string> joined;
  for (const char* e : {"1.m4a", "2.m4a", "3.m4a"}) {
    const std::vector<std::string> h = PacketHashes(FixturePath(e));
    joined.insert(joined.end(), h.begin(), h.end());
  }
  EXPECT_EQ(joined.size(), 30u + 27u + 32u);
  EXPECT_EQ(PacketHashes(out), joined);
  EXPECT_EQ(Shell("ffmpeg -v error -i '" + out + "' -f null -"), "");
}

// The three-episode book's whole box tree, path and size: a box added to the
// book is a row added here.
TEST(BookFile, ThreeEpisodesBoxTree) {
  // ©too holds "Kestrin <version>": another version changes it and the boxes around it.
  ASSERT_STREQ(KESTRIN_VERSION, "0.1.0") << "the rows below are for version 0.1.0";
  TempFolder folder;
  const Text out = JoinPath(folder.text(), "book.m4b");
  ASSERT_TRUE(Join({"1.m4a", "2.m4a", "3.m4a"}, out).written);
  ByteSet bytes;
  ASSERT_TRUE(ReadSmallFile(out, 1 << 20, &bytes));
  const char* const kTree[] = {
      "ftyp 32",
      "moov 2056",  // a multiple of 8: the room's boxes start 8-aligned
      "moov/mvhd 108",
      "moov/trak 935",  // the audio
      "moov/trak/tkhd 92",
      "moov/trak/edts 36",
      "moov/trak/edts/elst 28",
      "moov/trak/tref 20",
      "moov/trak/tref/chap 12",
      "moov/trak/mdia 779",
      "moov/trak/mdia/mdhd 32",
      "moov/trak/mdia/hdlr 45",
      "moov/trak/mdia/minf 694",
      "moov/trak/mdia/minf/smhd 16",
      "moov/trak/mdia/minf/dinf 36",
      "moov/trak/mdia/minf/dinf/dref 28",
      "moov/trak/mdia/minf/stbl 634",
      "moov/trak/mdia/minf/stbl/stsd 106",
      "moov/trak/mdia/minf/stbl/stts 64",   // 6 entries: two per episode
      "moov/trak/mdia/minf/stbl/stsc 52",   // 3 entries: one per episode
      "moov/trak/mdia/minf/stbl/stsz 376",  // 89 samples
      "moov/trak/mdia/minf/stbl/stco 28",   // 3 chunks
      "moov/trak 511",  // the chapters
      "moov/trak/tkhd 92",
      "moov/trak/mdia 411",
      "moov/trak/mdia/mdhd 32",
      "moov/trak/mdia/hdlr 47",
      "moov/trak/mdia/minf 324",
      "moov/trak/mdia/minf/gmhd 76",
      "moov/trak/mdia/minf/gmhd/gmin 24",
      "moov/trak/mdia/minf/gmhd/text 44",
      "moov/trak/mdia/minf/dinf 36",
      "moov/trak/mdia/minf/dinf/dref 28",
      "moov/trak/mdia/minf/stbl 204",
      "moov/trak/mdia/minf/stbl/stsd 76",
      "moov/trak/mdia/minf/stbl/stts 40",
      "moov/trak/mdia/minf/stbl/stsc 28",
      "moov/trak/mdia/minf/stbl/stsz 32",
      "moov/trak/mdia/minf/stbl/stco 20",
      "moov/udta 340",
      "moov/udta/meta 267",
      "moov/udta/meta/hdlr 33",
      "moov/udta/meta/ilst 222",
      "moov/udta/meta/ilst/\xA9nam 30",
      "moov/udta/meta/ilst/\xA9" "alb 30",
      "moov/udta/meta/ilst/\xA9gen 33",
      "moov/udta/meta/ilst/\xA9too 37",  // "Kestrin 0.1.0"
      "moov/udta/meta/ilst/\xA9" "cmt 59",
      "moov/udta/meta/ilst/stik 25",
      "moov/udta/chpl 65",
      "moov/uuid 154",  // the book record: the intro and outro, three episodes, padded to 8
      "free 65536",     // the gap the next index is written into
      "mdat 19160",  // the audio, then the three chapter titles
  };
  std::string want;
  for (const char* row : kTree) want += std::string(row) + "\n";
  EXPECT_EQ(BoxTree(std::string(bytes.begin(), bytes.end())), want);
}

// 2.m4a (its index last, one chunk) rewritten with a chunk a sample, the
// samples put in the file in `order` with `gap` junk bytes before each.
std::string OneChunkASample(const std::vector<int>& order, std::size_t gap) {
  std::string b = ReadFixture("2.m4a");
  const std::size_t mdat = FindBox(b, "mdat");
  const std::size_t stsz = FindBox(b, "moov/trak/mdia/minf/stbl/stsz");
  const std::size_t stsc = FindBox(b, "moov/trak/mdia/minf/stbl/stsc");
  const std::size_t stco = FindBox(b, "moov/trak/mdia/minf/stbl/stco");
  const std::uint32_t count = Get32(b, stsz + 16);
  std::vector<std::string> samples;
  for (std::uint32_t k = 0, at = Get32(b, stco + 16); k < count; ++k) {
    samples.push_back(b.substr(at, Get32(b, stsz + 20 + 4 * k)));
    at += Get32(b, stsz + 20 + 4 * k);
  }
  std::string data;
  std::vector<std::uint32_t> offsets(count);
  for (int k : order) {
    data += std::string(gap, 'x');
    offsets[k] = static_cast<std::uint32_t>(mdat + 8 + data.size());
    data += samples[k];
  }
  std::string moov = b.substr(mdat + Get32(b, mdat));
  std::string table = Be32(16 + 4 * count) + "stco" + Be32(0) + Be32(count);
  for (std::uint32_t o : offsets) table += Be32(o);
  const std::size_t moovAt = mdat + Get32(b, mdat);
  Set32(&moov, stsc - moovAt + 20, 1);  // one sample a chunk
  moov.replace(stco - moovAt, Get32(b, stco), table);
  b = b.substr(0, mdat) + Be32(static_cast<std::uint32_t>(8 + data.size())) + "mdat" + data;
  GrowParents(&moov, "moov/trak/mdia/minf/stbl", static_cast<std::int64_t>(table.size()) - Get32(ReadFixture("2.m4a"), stco));
  return b + moov;
}

std::string MdatOf(const Text& path) {
  ByteSet bytes;
  if (!ReadSmallFile(path, 1 << 20, &bytes)) return "unreadable";
  const std::string book(bytes.begin(), bytes.end());
  const std::size_t mdat = FindBox(book, "mdat");
  return mdat == std::string::npos ? "no mdat" : book.substr(mdat);
}

// An episode's audio in any order of chunks, with bytes between them, reaches
// the book in sample order: the same audio bytes as the plain episode gives.
TEST(BookFile, ChunksAnywhereInTheEpisode) {
  TempFolder folder;
  const Text plain = JoinPath(folder.text(), "plain.m4b");
  ASSERT_TRUE(Join({"1.m4a", "2.m4a", "3.m4a"}, plain).written);
  std::vector<int> forward(27), backward(27), halves(27);
  for (int k = 0; k < 27; ++k) {
    forward[k] = k;
    backward[k] = 26 - k;
    halves[k] = k < 13 ? k + 14 : k - 13;  // 14…26, then 0…13
  }
  struct Row {
    const char* note;
    std::vector<int> order;
    std::size_t gap;
  };
  const Row rows[] = {
      {"chunks in order, touching: one range", forward, 0},
      {"chunks in order, apart", forward, 3},
      {"two touching runs, the second first", halves, 0},
      {"chunks backwards, apart", backward, 5},
  };
  const std::vector<std::string> want =
      HaveFfmpeg() ? PacketHashes(plain) : std::vector<std::string>();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    const Text episode = JoinPath(folder.text(), "2.m4a");
    const std::string bytes = OneChunkASample(row.order, row.gap);
    ASSERT_TRUE(WriteWholeFile(episode, ByteSet(bytes.begin(), bytes.end())));
    BookFileRequest request;
    request.episodes = {FixturePath("1.m4a"), episode, FixturePath("3.m4a")};
    request.title = kTitle;
    request.address = "http://127.0.0.1:8975/book/975.html";
    request.outputPath = JoinPath(folder.text(), "book.m4b");
    const BookFileResult r = WriteBookFile(request);
    ASSERT_TRUE(r.written) << r.error;
    EXPECT_TRUE(MdatOf(request.outputPath) == MdatOf(plain));
    if (HaveFfmpeg()) {
      EXPECT_EQ(PacketHashes(FixturePath("2.m4a")), PacketHashes(episode));  // the fixture itself is sound
      EXPECT_EQ(PacketHashes(request.outputPath), want);
    }
  }
}

std::string NthEpisode(std::size_t i) {
  return Utf8Bytes(u8"第") + std::to_string(i) + Utf8Bytes(u8"集");
}

// The chapters a reader read, each the same as the reader we trust has at
// its place (title, and start within the reader's millisecond), `want` of them.
void ExpectRightChapters(const char* reader, const std::vector<ReadChapter>& got,
                         const std::vector<ReadChapter>& truth, std::size_t want) {
  EXPECT_EQ(got.size(), want) << reader;
  for (std::size_t i = 0; i < got.size() && i < truth.size(); ++i) {
    if (got[i].title != truth[i].title || std::fabs(got[i].start - truth[i].start) >= 0.001) {
      ADD_FAILURE() << reader << " chapter " << i + 1 << ": " << got[i].title << " at "
                    << got[i].start << " s, not " << truth[i].title << " at " << truth[i].start
                    << " s";
      return;
    }
  }
}

// Every reader's chapter list around the Nero list's one-byte count. FFmpeg
// and mutagen read that count as one byte, AntennaPod as 32 bits: up to 255
// chapters all of them read every chapter; past that mutagen reads the first
// n mod 256 (each right), AntennaPod all, and FFmpeg and mpv all from the
// chapter track.
TEST(BookFile, ChapterListsByReader) {
  struct Row {
    std::size_t episodes, mutagen;
  };
  const Row rows[] = {{3, 3}, {255, 255}, {256, 0}, {1000, 232}};
  TempFolder folder;
  if (!HaveMutagen()) std::printf("no mutagen (python3-mutagen): its rows unchecked\n");
  if (!HaveMpv()) std::printf("no mpv: its rows unchecked\n");
  for (const Row& row : rows) {
    const std::size_t n = row.episodes;
    SCOPED_TRACE(std::to_string(n) + " episodes");
    const Text out = JoinPath(folder.text(), std::to_string(n) + ".m4b");
    const BookFileResult r = Join(std::vector<std::string>(n, "2.m4a"), out);  // 27 packets each
    ASSERT_TRUE(r.written) << r.error;
    ByteSet bytes;
    ASSERT_TRUE(ReadSmallFile(out, 16 << 20, &bytes));
    const std::string book(bytes.begin(), bytes.end());
    EXPECT_EQ(SampleCount(book, 1), n);
    EXPECT_EQ(SampleCount(book, 0), n * 27);
    const std::vector<ReadChapter> antennaPod = AntennaPodChapters(book);
    ASSERT_EQ(antennaPod.size(), n) << "AntennaPod";
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(antennaPod[i].title, NthEpisode(i + 1)) << "AntennaPod";
    }
    if (!HaveFfmpeg()) continue;
    // FFmpeg's list: every chapter, each starting on its episode's first packet.
    const std::vector<ReadChapter> ffprobe = FfprobeChapters(out);
    const std::vector<std::string> pts =
        Lines(Shell("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time "
                    "-of default=nw=1:nk=1 '" + out + "'"));
    ASSERT_EQ(ffprobe.size(), n);
    ASSERT_EQ(pts.size(), n * 27);
    for (std::size_t i = 0; i < n; ++i) {
      const double start = i == 0 ? 0 : std::strtod(pts[27 * i].c_str(), nullptr);
      ASSERT_TRUE(ffprobe[i].title == NthEpisode(i + 1) && ffprobe[i].start == start)
          << "ffprobe chapter " << i + 1 << ": " << ffprobe[i].title << " at " << ffprobe[i].start;
    }
    ExpectRightChapters("AntennaPod", antennaPod, ffprobe, n);
    if (HaveMutagen()) ExpectRightChapters("mutagen", MutagenChapters(out), ffprobe, row.mutagen);
    if (HaveMpv()) {
      EXPECT_EQ(MpvChapterList(out, n - 1), std::to_string(n) + " " + NthEpisode(n) + "\n");
    }
    EXPECT_EQ(Shell("ffmpeg -v error -i '" + out + "' -f null -"), "");
  }
}

// Joins refused before anything is written: no book, no .part.
TEST(BookFile, RefusalsWriteNothing) {
  TempFolder folder;
  const Text cut = JoinPath(folder.text(), "cut.m4a");
  const std::string whole = ReadFixture("2.m4a");
  WriteWholeFile(cut, ByteSet(whole.begin(), whole.end() - 200));  // its index cut off
  const Text text = JoinPath(folder.text(), "page.m4a");
  WriteWholeFile(text, ToBytes("<html>no audio here</html>"));
  struct Row {
    const char* name;
    std::vector<Text> episodes;
    Text error;
  };
  const Row rows[] = {
      {"another sample rate", {FixturePath("1.m4a"), FixturePath("rate_44100.m4a"), FixturePath("3.m4a")},
       "第2集无法合并：采样率 44100 Hz，与第1集的 22050 Hz 不同"},
      {"cut off", {FixturePath("1.m4a"), FixturePath("2.m4a"), cut},
       "第3集无法合并：文件不完整：moov 盒只有 634 字节，应有 834 字节"},
      {"not MP4", {text, FixturePath("1.m4a")}, "第1集无法合并：不是 MP4 文件"},
      {"missing", {FixturePath("1.m4a"), JoinPath(folder.text(), "none.m4a")}, "第2集无法合并：无法打开文件"},
      {"none", {}, "无法合并：没有要合并的集"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BookFileRequest request;
    request.episodes = row.episodes;
    request.title = kTitle;
    request.outputPath = JoinPath(folder.text(), "book.m4b");
    const BookFileResult r = WriteBookFile(request);
    EXPECT_FALSE(r.written);
    EXPECT_EQ(r.error.substr(0, row.error.size()), row.error) << r.error;
    EXPECT_FALSE(FileExists(request.outputPath));
    EXPECT_FALSE(FileExists(request.outputPath + ".part"));
  }
}

// A stop while the audio is copied leaves no file, and says stopped, not failed.
TEST(BookFile, StopLeavesNoFile) {
  TempFolder folder;
  const Text out = JoinPath(folder.text(), "book.m4b");
  StopSignal stop;
  ScopedStopSignal scoped(&stop);
  bool sawPart = false;
  const BookFileResult r = Join({"1.m4a", "2.m4a", "3.m4a"}, out, [&](std::int64_t, std::int64_t) {
    sawPart = sawPart || FileExists(out + ".part");
    stop.RequestStop();
  });
  EXPECT_TRUE(sawPart);
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.written);
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_FALSE(FileExists(out));
  EXPECT_FALSE(FileExists(out + ".part"));
}

// The packets of an episode a book keeps with `trim`, worked out from
// ffprobe's times as the docs state the rule: from the first packet playing
// at or after the intro's end, one packet earlier (the decoder's preroll), to
// the last one ending at or before the outro's start; none when the episode
// is shorter than the two (it is kept whole). *whole says which.
// Each fixture probed once for the suite.
const std::vector<ProbedPacket>& EpisodePackets(const std::string& episode) {
  static std::map<std::string, std::vector<ProbedPacket>> probed;
  auto it = probed.find(episode);
  if (it == probed.end()) it = probed.emplace(episode, ProbePackets(episode)).first;
  return it->second;
}
double EpisodeDuration(const std::string& episode) {
  static std::map<std::string, double> probed;
  auto it = probed.find(episode);
  if (it == probed.end()) it = probed.emplace(episode, ProbeDuration(episode)).first;
  return it->second;
}

std::vector<ProbedPacket> KeptPackets(const std::string& episode, const BookTrim& trim, bool* whole) {
  const std::vector<ProbedPacket>& all = EpisodePackets(episode);
  const double end = EpisodeDuration(episode), intro = trim.introMs / 1000.0, outro = trim.outroMs / 1000.0;
  constexpr double kTick = 1e-6;  // ffprobe prints microseconds
  *whole = end <= intro + outro;
  if (*whole) return all;
  std::size_t first = 0, last = all.size();
  if (intro > 0) {
    while (first < all.size() && all[first].pts < intro - kTick) ++first;
    if (first > 0) --first;
  }
  if (outro > 0) {
    while (last > 0 && all[last - 1].pts + all[last - 1].duration > end - outro + kTick) --last;
  }
  return std::vector<ProbedPacket>(all.begin() + first, all.begin() + last);
}

// The intro and outro left out: the book holds exactly the kept packets of
// each episode in order (MD5 each), its chapters start where each episode's
// kept packets start, its duration is the kept parts' within a frame an
// episode, and it decodes cleanly. An episode shorter than both is kept
// whole, and said.
TEST(BookFile, IntroAndOutroLeftOut) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffprobe";
  struct Row {
    const char* name;
    BookTrim trim;
    std::vector<std::string> episodes;
    std::vector<std::size_t> keptWhole;
  };
  const std::string short1 = FixturePath("1.m4a");  // 1.3 s of speech
  const Row rows[] = {
      {"both", {3000, 2000}, {"1.m4a", "2.m4a", "3.m4a"}, {}},
      {"the intro only", {3000, 0}, {"1.m4a", "2.m4a", "3.m4a"}, {}},
      {"the outro only", {0, 2000}, {"1.m4a", "2.m4a", "3.m4a"}, {}},
      {"not on frame edges", {1234, 567}, {"4.m4a", "5.m4a"}, {}},
      // The speech of 1.3 s is shorter than 1 s + 1 s: kept whole, the others cut.
      {"a short episode", {1000, 1000}, {"6.m4a", "short", "7.m4a"}, {1}},
      {"the short episode first and last", {1000, 1000}, {"short", "8.m4a", "short"}, {0, 2}},
  };
  TempFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BookFileRequest request;
    for (const std::string& e : row.episodes) request.episodes.push_back(e == "short" ? short1 : IntroFixturePath(e));
    request.title = kTitle;
    request.trim = row.trim;
    request.outputPath = JoinPath(folder.text(), "book.m4b");
    RemoveFile(request.outputPath);
    const BookFileResult r = WriteBookFile(request);
    ASSERT_TRUE(r.written) << r.error;
    EXPECT_EQ(r.keptWhole, row.keptWhole);
    std::vector<std::string> want;
    std::vector<double> starts;
    double kept = 0, frame = 0, at = 0;
    for (std::size_t i = 0; i < request.episodes.size(); ++i) {
      bool whole = false;
      const std::vector<ProbedPacket> packets = KeptPackets(request.episodes[i], row.trim, &whole);
      ASSERT_FALSE(packets.empty());
      for (const ProbedPacket& p : packets) want.push_back(p.hash);
      frame = packets[0].duration;
      // The episode's kept part as asked, and as the book's packets play it:
      // the first chapter without its first packet (the edit hides the
      // priming, or the preroll), the last without its end padding.
      const double end = EpisodeDuration(request.episodes[i]);
      kept += whole ? end : end - row.trim.introMs / 1000.0 - row.trim.outroMs / 1000.0;
      starts.push_back(at);
      for (const ProbedPacket& p : packets) at += p.duration;
      if (i == 0) at -= frame;
    }
    const std::vector<ProbedPacket> got = ProbePackets(request.outputPath);
    std::vector<std::string> gotHashes;
    for (const ProbedPacket& p : got) gotHashes.push_back(p.hash);
    EXPECT_EQ(gotHashes, want) << "the book's packets are not the episodes' kept packets";
    const std::vector<double> chapters = ChapterStarts(request.outputPath);
    ASSERT_EQ(chapters.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(chapters[i], starts[i], 0.001) << "chapter " << i + 1;
    EXPECT_NEAR(ProbeDuration(request.outputPath), kept, frame * request.episodes.size());
    EXPECT_EQ(Shell("ffmpeg -v error -i '" + request.outputPath + "' -f null -"), "");
  }
}

// 16-bit samples of a file as FFmpeg decodes it, mono.
std::vector<std::int16_t> Decoded(const std::string& file) {
  const std::string raw = Shell("ffmpeg -v quiet -i '" + file + "' -f s16le -ac 1 -");
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

// What a cut sounds like: the book decoded across the cut before episode 2's
// kept part, against episode 2 decoded alone. The preroll frame kept before
// the cut takes the click (it decodes against episode 1's last frame); the
// first frame of the kept part then decodes as it does in the episode. The
// numbers are in docs/book-file.md.
TEST(BookFile, CutDecodesAsTheEpisodeAlone) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  TempFolder folder;
  BookFileRequest request;
  for (const char* e : {"1.m4a", "2.m4a", "3.m4a"}) request.episodes.push_back(IntroFixturePath(e));
  request.title = kTitle;
  request.trim = {3000, 2000};
  request.outputPath = JoinPath(folder.text(), "book.m4b");
  ASSERT_TRUE(WriteBookFile(request).written);
  const std::vector<std::int16_t> book = Decoded(request.outputPath), alone = Decoded(request.episodes[1]);
  bool whole = false;
  const std::vector<ProbedPacket> kept = KeptPackets(request.episodes[1], request.trim, &whole);
  ASSERT_FALSE(whole);
  constexpr std::size_t kFrame = 1024;
  const std::size_t chapter2 = static_cast<std::size_t>(ChapterStarts(request.outputPath).at(1) * 22050 + 0.5);
  const std::size_t inEpisode = static_cast<std::size_t>(kept[0].pts * 22050 + 0.5);
  const auto maxDiff = [&](std::size_t frame) {
    int diff = 0;
    for (std::size_t k = 0; k < kFrame; ++k) {
      const std::size_t b = chapter2 + frame * kFrame + k, a = inEpisode + frame * kFrame + k;
      if (b >= book.size() || a >= alone.size()) return 1 << 20;
      diff = std::max(diff, std::abs(book[b] - alone[a]));
    }
    return diff;
  };
  std::printf("[ boundary ] max sample difference per frame after the cut: preroll %d, then %d %d %d\n", maxDiff(0),
              maxDiff(1), maxDiff(2), maxDiff(3));
  // The kept part's frames: within rounding of the decoder's float output.
  for (std::size_t frame = 1; frame <= 3; ++frame) EXPECT_LE(maxDiff(frame), 256) << "frame " << frame;
}

// The intro found by itself: the run of identical leading packets, within a
// frame or two of the 3 s the fixtures' intro lasts (the encoder looks
// ahead, so the run ends before the music does); none where the episodes
// share nothing or are too few; one episode in ten that differs is named
// and does not shorten the run.
TEST(BookIntro, FoundByItself) {
  struct Row {
    const char* name;
    std::vector<std::string> episodes;  // "i<n>": the intro fixtures; "s<n>": the spoken ones
    bool found;
    std::vector<std::size_t> differing;
  };
  const Row rows[] = {
      {"nine that share it", {"i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "i9"}, true, {}},
      {"three that share it", {"i4", "i5", "i6"}, true, {}},
      {"one in ten without it, last", {"i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "i9", "i10"}, true, {9}},
      {"one in ten without it, first", {"i10", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "i9"}, true, {0}},
      {"one in four without it", {"i1", "i2", "i10", "i3"}, false, {}},
      {"spoken episodes share nothing", {"s1", "s2", "s3"}, false, {}},
      {"two are too few", {"i1", "i2"}, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Text> episodes;
    for (const std::string& e : row.episodes) {
      episodes.push_back(e[0] == 'i' ? IntroFixturePath(e.substr(1) + ".m4a") : FixturePath(e.substr(1) + ".m4a"));
    }
    const SharedIntro intro = FindSharedIntro(episodes);
    EXPECT_TRUE(intro.error.empty()) << intro.error;
    EXPECT_EQ(intro.found, row.found);
    if (!row.found) continue;
    EXPECT_EQ(intro.differing, row.differing);
    std::printf("[ intro ] %s: %u packets, %u ms (the true intro: 3000 ms)\n", row.name, intro.packets, intro.ms);
    // 46.4 ms a frame at 22050 Hz: within two frames below the true end, never past it.
    EXPECT_LE(intro.ms, 3000u);
    EXPECT_GE(intro.ms, 3000u - 93);
  }
}

}  // namespace
}  // namespace kestrin
