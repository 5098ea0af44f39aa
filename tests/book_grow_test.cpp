// A book file growing in place: appended books judged against a fresh join
// of the same episodes (by their boxes everywhere, by FFmpeg's tools where
// they are installed), the files that must be joined whole instead, a stop,
// and a child process killed before every step of an append.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/run_directory.h"
#include "host/stop_signal.h"
#include "media/book_file.h"
#include "media/book_grow.h"
#include "tests/support/chapter_readers.h"
#include "tests/support/child_process.h"
#include "tests/support/ffprobe.h"
#include "tests/support/mp4_boxes.h"
#include "tests/support/temp_folder.h"

namespace kestrin {
namespace {

using namespace mp4test;

// Episodes 1…m: the three fixtures over and over; for a book leaving out
// an intro and outro, the nine episodes that share them.
std::vector<Text> Episodes(int m, const BookTrim& trim = BookTrim()) {
  std::vector<Text> episodes;
  for (int i = 0; i < m; ++i) {
    episodes.push_back(trim.None() ? FixturePath(std::to_string(i % 3 + 1) + ".m4a")
                                   : IntroFixturePath(std::to_string(i % 9 + 1) + ".m4a"));
  }
  return episodes;
}

BookFileResult Write(const std::vector<Text>& episodes, const Text& out, const BookTrim& trim = BookTrim()) {
  BookFileRequest request;
  request.episodes = episodes;
  request.title = "grow";
  request.outputPath = out;
  request.trim = trim;
  return WriteBookFile(request);
}

std::string ReadBook(const Text& path) {
  ByteSet bytes;
  if (!ReadSmallFile(path, 64 << 20, &bytes)) return "unreadable";
  return std::string(bytes.begin(), bytes.end());
}

// The book at `got` plays as the book at `want`: the same samples, timing,
// chapters and metadata by the boxes, and by ffprobe the same chapters and
// packets (MD5 each), decoding without an error.
void ExpectSameBook(const Text& got, const Text& want) {
  EXPECT_TRUE(BookMeaning(ReadBook(got)) == BookMeaning(ReadBook(want))) << "the boxes differ";
  if (!HaveFfmpeg()) return;
  EXPECT_EQ(ChaptersAndPackets(got), ChaptersAndPackets(want));
  EXPECT_EQ(Shell("ffmpeg -v error -i '" + got + "' -f null -"), "");
}

// A fresh join of `m` episodes, made once for the suite's comparisons.
Text Fresh(const TempFolder& folder, int m, const BookTrim& trim = BookTrim()) {
  const Text path = JoinPath(folder.text(), "fresh" + std::to_string(m) + (trim.None() ? "" : "-trimmed") + ".m4b");
  if (!FileExists(path)) {
    EXPECT_TRUE(Write(Episodes(m, trim), path, trim).written);
  }
  return path;
}

// Where the first mdat starts: the book's room ends there.
std::size_t FirstMdat(const std::string& book) { return FindBox(book, "mdat"); }

TEST(BookGrow, AppendsOneThenThreeThenOne) {
  TempFolder folder;
  const Text book = JoinPath(folder.text(), "book.m4b");
  BookFileResult r = Write(Episodes(3), book);
  ASSERT_TRUE(r.written) << r.error;
  EXPECT_FALSE(r.grown);
  for (int m : {4, 7, 8}) {
    SCOPED_TRACE(m);
    const std::string before = ReadBook(book);
    r = Write(Episodes(m), book);
    ASSERT_TRUE(r.written) << r.error;
    EXPECT_TRUE(r.grown);
    const std::string after = ReadBook(book);
    // The audio already there stays where it was, byte for byte.
    const std::size_t data = FirstMdat(before);
    ASSERT_NE(data, std::string::npos);
    EXPECT_TRUE(after.compare(data, before.size() - data, before, data) == 0);
    EXPECT_EQ(after.compare(0, 8, before, 0, 8), 0);
    ExpectSameBook(book, Fresh(folder, m));
  }
  // Nothing new: the file stays as it is.
  const std::string before = ReadBook(book);
  r = Write(Episodes(8), book);
  EXPECT_TRUE(r.written && r.grown) << r.error;
  EXPECT_TRUE(ReadBook(book) == before);
  // A new title and nothing else: a new index, no audio written.
  BookFileRequest retitled;
  retitled.episodes = Episodes(8);
  retitled.title = "grown";
  retitled.outputPath = book;
  r = WriteBookFile(retitled);
  EXPECT_TRUE(r.written && r.grown) << r.error;
  EXPECT_EQ(ReadBook(book).size(), before.size());
  retitled.outputPath = JoinPath(folder.text(), "retitled.m4b");
  ASSERT_TRUE(WriteBookFile(retitled).written);
  ExpectSameBook(book, retitled.outputPath);
}

// An index that no longer fits the room beside the old one: the book is
// written whole with a new room, and grows in place again afterwards.
TEST(BookGrow, GapRunsOutAndIsRenewed) {
  TempFolder folder;
  const Text book = JoinPath(folder.text(), "book.m4b");
  ASSERT_TRUE(Write(Episodes(3), book).written);
  const std::size_t room = FirstMdat(ReadBook(book));
  BookFileResult r = Write(Episodes(403), book);
  ASSERT_TRUE(r.written) << r.error;
  EXPECT_FALSE(r.grown);
  EXPECT_GT(FirstMdat(ReadBook(book)), room);
  ExpectSameBook(book, Fresh(folder, 403));
  r = Write(Episodes(404), book);
  ASSERT_TRUE(r.written) << r.error;
  EXPECT_TRUE(r.grown);
  ExpectSameBook(book, Fresh(folder, 404));
}

// A book grown past 255 episodes gets the Nero list of a fresh join, its
// count now past one byte: the readers of a 32-bit count (AntennaPod) see
// every chapter, those of one byte (mutagen) the first m mod 256.
TEST(BookGrow, GrowsPastTheOneByteChapterCount) {
  TempFolder folder;
  const Text book = JoinPath(folder.text(), "book.m4b");
  ASSERT_TRUE(Write(Episodes(255), book).written);
  for (std::size_t m : {256u, 300u}) {
    SCOPED_TRACE(m);
    const BookFileResult r = Write(Episodes(static_cast<int>(m)), book);
    ASSERT_TRUE(r.written) << r.error;
    EXPECT_TRUE(r.grown);
    EXPECT_EQ(AntennaPodChapters(ReadBook(book)).size(), m);
    if (HaveMutagen()) {
      EXPECT_EQ(MutagenChapters(book).size(), m % 256);
    }
    ExpectSameBook(book, Fresh(folder, static_cast<int>(m)));
  }
}

// A file that is not this program's book for the same first episodes is
// replaced by a whole join.
TEST(BookGrow, OtherFilesAreJoinedWhole) {
  TempFolder folder;
  struct Row {
    const char* name;
    std::vector<Text> episodes;
    std::function<void(const Text& book)> before;  // makes the file that is there
  };
  const auto ours = [](int m) { return [m](const Text& book) { ASSERT_TRUE(Write(Episodes(m), book).written); }; };
  const Row rows[] = {
      {"not MP4", Episodes(4), [](const Text& book) { WriteWholeFile(book, ToBytes("<html>a page</html>")); }},
      {"an episode, not a book", Episodes(4),
       [](const Text& book) {
         const std::string e = ReadFixture("1.m4a");
         WriteWholeFile(book, ByteSet(e.begin(), e.end()));
       }},
      {"our book cut short", Episodes(4),
       [&](const Text& book) {
         ours(3)(book);
         const std::string b = ReadBook(book);
         WriteWholeFile(book, ByteSet(b.begin(), b.end() - 100));
       }},
      {"our book with its record's identity changed", Episodes(4),
       [&](const Text& book) {
         ours(3)(book);
         std::string b = ReadBook(book);
         const std::size_t uuid = FindBox(b, "moov/uuid");
         b[uuid + 8] ^= 1;
         WriteWholeFile(book, ByteSet(b.begin(), b.end()));
       }},
      // Episode 2 is now 3.m4a and 3 is 2.m4a.
      {"a changed earlier episode",
       {FixturePath("1.m4a"), FixturePath("3.m4a"), FixturePath("2.m4a"), FixturePath("1.m4a")}, ours(3)},
      {"fewer episodes than the book", Episodes(2), ours(3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Text book = JoinPath(folder.text(), "book.m4b");
    RemoveFile(book);
    row.before(book);
    const BookFileResult r = Write(row.episodes, book);
    ASSERT_TRUE(r.written) << r.error;
    EXPECT_FALSE(r.grown);
    const Text want = JoinPath(folder.text(), "want.m4b");
    RemoveFile(want);
    ASSERT_TRUE(Write(row.episodes, want).written);
    EXPECT_TRUE(ReadBook(book) == ReadBook(want));
  }
}

// A stop while the new audio is copied leaves the book as it was.
TEST(BookGrow, StopWhileAppendingLeavesTheOldBook) {
  TempFolder folder;
  const Text book = JoinPath(folder.text(), "book.m4b");
  ASSERT_TRUE(Write(Episodes(3), book).written);
  const std::string before = ReadBook(book);
  StopSignal stop;
  ScopedStopSignal scoped(&stop);
  BookFileRequest request;
  request.episodes = Episodes(5);
  request.title = "grow";
  request.outputPath = book;
  request.progress = [&](std::int64_t, std::int64_t) { stop.RequestStop(); };
  const BookFileResult r = WriteBookFile(request);
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.written);
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_TRUE(ReadBook(book) == before);
}

// Runs the child on `book` growing it to `m` episodes, killed before step
// `killAt` (0: never); its exit status, and its output in *out.
int RunChild(const TempFolder& folder, const Text& book, int m, int killAt, std::string* out = nullptr,
             const BookTrim& trim = BookTrim()) {
#ifdef _WIN32
  // Beside this test; under wine an absolute Linux path is not absolute.
  const std::string program = JoinPath(RunDirectory(), "book_grow_child.exe");
#else
  const std::string program = KESTRIN_BOOK_GROW_CHILD;
#endif
  std::vector<std::string> args = {book, std::to_string(killAt)};
  if (!trim.None()) {
    for (const std::string& a : {std::string("--trim"), std::to_string(trim.introMs), std::to_string(trim.outroMs)}) {
      args.push_back(a);
    }
  }
  for (const Text& e : Episodes(m, trim)) args.push_back(e);
  const std::string outPath = JoinPath(folder.text(), "child.out");
  testsupport::ChildProcess child;
  if (!child.Start(program, args, {}, outPath, JoinPath(folder.text(), "child.err"))) return -1;
  const int status = child.Wait();
  if (out) *out = ReadBook(outPath);
  return status;
}

#ifdef _WIN32
constexpr int kKilled = 9;  // TerminateProcess's code
#else
constexpr int kKilled = 128 + 9;  // SIGKILL
#endif

// A book leaving out the intro and outro grows by appending while they stay
// the same; another value of either is a whole join, said as such; an
// episode shorter than both is kept whole, and said once, when it is added.
TEST(BookGrow, IntroAndOutroKeptOrChanged) {
  TempFolder folder;
  const Text book = JoinPath(folder.text(), "book.m4b");
  const BookTrim trim{3000, 2000};
  ASSERT_TRUE(Write(Episodes(3, trim), book, trim).written);
  struct Row {
    const char* name;
    std::vector<Text> episodes;
    BookTrim trim;
    bool grown, trimChanged;
    std::vector<std::size_t> keptWhole;
  };
  std::vector<Text> withShort = Episodes(5, trim);
  withShort.push_back(FixturePath("1.m4a"));  // 1.3 s: shorter than 3 s + 2 s
  const Row rows[] = {
      {"the same values, two more", Episodes(5, trim), trim, true, false, {}},
      {"a short episode added", withShort, trim, true, false, {5}},
      {"nothing new: the short episode not said again", withShort, trim, true, false, {}},
      {"another intro", withShort, {2000, 2000}, false, true, {5}},
      {"no outro", withShort, {2000, 0}, false, true, {5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string before = ReadBook(book);
    const BookFileResult r = Write(row.episodes, book, row.trim);
    ASSERT_TRUE(r.written) << r.error;
    EXPECT_EQ(r.grown, row.grown);
    EXPECT_EQ(r.trimChanged, row.trimChanged);
    EXPECT_EQ(r.keptWhole, row.keptWhole);
    const std::string after = ReadBook(book);
    if (row.grown) {
      // Appended: the audio already there stays where it was, byte for byte.
      const std::size_t data = FirstMdat(before);
      EXPECT_TRUE(after.compare(data, before.size() - data, before, data) == 0);
    }
    const Text want = JoinPath(folder.text(), "want.m4b");
    RemoveFile(want);
    ASSERT_TRUE(Write(row.episodes, want, row.trim).written);
    ExpectSameBook(book, want);
  }
}

// The room's two ends as numbers: a room of 1000 bytes at 40 (ftyp's end).
TEST(BookGrow, PlanGrowthAtBothEnds) {
  struct Row {
    const char* name;
    std::uint64_t oldAt, oldSize, newSize;
    GrowthPlan want;
  };
  const Row rows[] = {
      // [old 200][free 800] -> [old 200][free 500][new 300]
      {"old at the start", 40, 200, 300, {true, 740, 740, 300, 240, 500, 40, 700}},
      // [free 800][old 200] -> [new 300][free 500][old 200]
      {"old at the end", 840, 200, 300, {true, 40, 340, 500, 40, 300, 340, 700}},
      // The new index fills the free box: no header, no cut.
      {"exact fit, old at the start", 40, 200, 800, {true, 240, 0, 0, 0, 0, 40, 200}},
      {"exact fit, old at the end", 840, 200, 800, {true, 40, 0, 0, 0, 0, 840, 200}},
      // A gap of 1 to 7 bytes cannot hold a free box's header.
      {"a gap of 7 bytes", 40, 200, 793, {}},
      {"a gap of 8 bytes", 840, 200, 792, {true, 40, 832, 8, 40, 792, 832, 208}},
      {"too large", 40, 200, 801, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const GrowthPlan got = PlanGrowth(40, 1000, row.oldAt, row.oldSize, row.newSize);
    const GrowthPlan& w = row.want;
    EXPECT_EQ(got.fits, w.fits);
    if (!w.fits) continue;
    EXPECT_EQ(got.newIndexAt, w.newIndexAt);
    EXPECT_EQ(got.headerAt, w.headerAt);
    EXPECT_EQ(got.headerSize, w.headerSize);
    EXPECT_EQ(got.cutAt, w.cutAt);
    EXPECT_EQ(got.cutSize, w.cutSize);
    EXPECT_EQ(got.mergedAt, w.mergedAt);
    EXPECT_EQ(got.mergedSize, w.mergedSize);
  }
}

// Grows the book at `base` (of `from` episodes) to `to` in a child killed
// before each step, and again before the first step of the run after; see
// KillAtEveryStep. The steps an uninterrupted growth takes, in *steps.
void KillEachStep(const TempFolder& folder, const Text& base, int to, const BookTrim& trim, int* steps) {
  const Text book = JoinPath(folder.text(), "book.m4b");
  const std::string baseBytes = ReadBook(base);
  const auto reset = [&] { ASSERT_TRUE(WriteWholeFile(book, ByteSet(baseBytes.begin(), baseBytes.end()))); };
  reset();
  std::string out;
  ASSERT_EQ(RunChild(folder, book, to, 0, &out, trim), 0) << ReadBook(JoinPath(folder.text(), "child.err"));
  ASSERT_EQ(std::sscanf(out.c_str(), "steps %d grown", steps), 1) << out;
  ASSERT_NE(out.find("grown"), std::string::npos) << out;
  ExpectSameBook(book, Fresh(folder, to, trim));
  const std::string oldMeaning = BookMeaning(baseBytes);
  const std::string newMeaning = BookMeaning(ReadBook(Fresh(folder, to, trim)));
  const std::string oldProbe = HaveFfmpeg() ? ChaptersAndPackets(base) : "";
  const std::string newProbe = HaveFfmpeg() ? ChaptersAndPackets(Fresh(folder, to, trim)) : "";
  int killPoints = 0;
#ifdef _WIN32
  // FFmpeg's tools do not run under wine: every state a kill left is kept
  // beside the suite for book_grow_ffprobe.sh to judge natively afterwards.
  // One folder a growth: each has its own books before and after.
  MakeDirectory("kill-states");
  const Text kept = JoinPath("kill-states", "to-" + std::to_string(to) + (trim.None() ? "" : "-trimmed"));
  MakeDirectory(kept);
  for (const char* name : {"old.m4b", "new.m4b"}) RemoveFile(JoinPath(kept, name));
  const auto keep = [&](const Text& from, const Text& name) {
    const std::string bytes = ReadBook(from);
    EXPECT_TRUE(WriteWholeFile(JoinPath(kept, name), ByteSet(bytes.begin(), bytes.end())));
  };
  keep(base, "old.m4b");
  keep(Fresh(folder, to, trim), "new.m4b");
#endif
  // What a reader sees of the file as the kill left it.
  const auto expectWholeBook = [&](const char* when) {
    SCOPED_TRACE(when);
    ++killPoints;
#ifdef _WIN32
    keep(book, "killed-" + std::to_string(killPoints) + ".m4b");
#endif
    const std::string meaning = BookMeaning(ReadBook(book));
    EXPECT_TRUE(meaning == oldMeaning || meaning == newMeaning) << "neither the book before nor after";
    if (!HaveFfmpeg()) return;
    const std::string probe = ChaptersAndPackets(book);
    EXPECT_TRUE(probe == oldProbe || probe == newProbe) << "ffprobe reads neither:\n" << probe.substr(0, 400);
  };
  for (int k = 1; k <= *steps; ++k) {
    SCOPED_TRACE("killed before step " + std::to_string(k) + " of " + std::to_string(*steps));
    reset();
    ASSERT_EQ(RunChild(folder, book, to, k, nullptr, trim), kKilled);
    expectWholeBook("after the first kill");
    // The run after is killed at its first step too: a repair or the append again.
    const int again = RunChild(folder, book, to, 1, nullptr, trim);
    EXPECT_TRUE(again == kKilled || again == 0) << again;
    expectWholeBook("after the second kill");
    const BookFileResult r = Write(Episodes(to, trim), book, trim);
    ASSERT_TRUE(r.written) << r.error;
    EXPECT_TRUE(r.grown);
    EXPECT_TRUE(BookMeaning(ReadBook(book)) == newMeaning);
  }
  ExpectSameBook(book, Fresh(folder, to, trim));
  std::printf("[ kill points ] %d (%d steps of an append, each killed twice)\n", killPoints, *steps);
}

// Killed before each step of a growth, and again before the first step of
// the run after: the file as it lies reads as the book before or after
// (never without an index, never torn), and the next run makes it the book
// after. A row for each end of the room the old index can sit at, each with
// its step count pinned (docs/book-file.md states them): a step added or
// lost is seen.
TEST(BookGrow, KillAtEveryStep) {
  struct Row {
    const char* name;
    int joined;  // the book as joined whole
    int from;    // then grown to this many (the same: not grown)
    int to;      // the growth killed
    BookTrim trim;
    int steps;
  };
  const Row rows[] = {
      // A new file's index sits at the room's start: the new one goes to its
      // end, and cuts the free box after the old one.
      {"3 -> 5, the old index at the room's start", 3, 3, 5, {}, 28},
      // Grown once, the index sits at the room's end: the new one goes to
      // the start, with a free box written between the two.
      {"5 -> 7, the old index at the room's end", 3, 5, 7, {}, 32},
      // Every episode's intro and outro left out: the tables are written
      // anew, the audio copied in pieces.
      {"3 -> 5 with the intro and outro left out", 3, 3, 5, {3000, 2000}, 22},
  };
  TempFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Text base = JoinPath(folder.text(), "base.m4b");
    RemoveFile(base);
    ASSERT_TRUE(Write(Episodes(row.joined, row.trim), base, row.trim).written);
    if (row.from != row.joined) {
      const BookFileResult grown = Write(Episodes(row.from, row.trim), base, row.trim);
      ASSERT_TRUE(grown.written && grown.grown) << grown.error;
    }
    int steps = 0;
    KillEachStep(folder, base, row.to, row.trim, &steps);
    EXPECT_EQ(steps, row.steps);
  }
}

}  // namespace
}  // namespace kestrin
