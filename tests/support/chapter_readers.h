// The chapter lists that readers other than our own take from a book file:
// FFmpeg's ffprobe (its chapter track wins over the Nero list), mutagen
// (Debian's python3-mutagen: the Nero list only), mpv, and AntennaPod's
// Nero reader, which cannot run here and is followed as its source reads
// the box. Each gives seconds and UTF-8 titles as that reader sees them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ffprobe.h"
#include "tests/support/mp4_boxes.h"

namespace kestrin::mp4test {

struct ReadChapter {
  double start = 0;  // seconds
  std::string title;
};

// "start|title" lines, as the readers below print them.
inline std::vector<ReadChapter> ParseChapterLines(const std::string& text) {
  std::vector<ReadChapter> chapters;
  for (const std::string& line : Lines(text)) {
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    chapters.push_back({std::strtod(line.substr(0, bar).c_str(), nullptr), line.substr(bar + 1)});
  }
  return chapters;
}

inline std::vector<ReadChapter> FfprobeChapters(const std::string& file) {
  return ParseChapterLines(
      Shell("ffprobe -v error -show_entries chapter=start_time:chapter_tags=title "
            "-of csv=p=0:s=\\| '" +
            file + "'"));
}

// The system's Python (a user's own python3 may lack the module).
inline bool HaveMutagen() {
#ifdef _WIN32
  return false;
#else
  return std::filesystem::exists("/usr/bin/python3") &&
         Shell("/usr/bin/python3 -c 'import mutagen.mp4; print(\"yes\")'") == "yes\n";
#endif
}

inline std::vector<ReadChapter> MutagenChapters(const std::string& file) {
  return ParseChapterLines(
      Shell("PYTHONIOENCODING=utf-8 /usr/bin/python3 -c 'import sys, mutagen.mp4\n"
            "for c in mutagen.mp4.MP4(sys.argv[1]).chapters or []: print(repr(c.start) + \"|\" + "
            "c.title)' '" +
            file + "'"));
}

inline bool HaveMpv() {
#ifdef _WIN32
  return false;
#else
  return std::filesystem::exists("/usr/bin/mpv");
#endif
}

// How many chapters mpv lists and the title of chapter `index` (0-based),
// after a moment of playing with no output: "1000 第1000集\n".
inline std::string MpvChapterList(const std::string& file, std::size_t index) {
  return Shell(
      "mpv --no-config --msg-level=all=no,term-msg=info --vo=null --ao=null --end=0.05 "
      "--term-playing-msg='${chapter-list/count} ${chapter-list/" +
      std::to_string(index) + "/title}' '" + file + "'");
}

// AntennaPod's M4A chapter reader: it finds moov/udta/chpl, skips the
// version, flags and one reserved byte, reads a 32-bit count, then per
// chapter an 8-byte start in 100 ns units (kept as whole milliseconds), a
// length byte it takes as signed, and the title. A read past the box throws,
// which leaves the chapters read so far.
inline std::vector<ReadChapter> AntennaPodChapters(const std::string& book) {
  std::vector<ReadChapter> chapters;
  const std::size_t chpl = FindBox(book, "moov/udta/chpl");
  if (chpl == std::string::npos) return chapters;
  const std::size_t end = chpl + Get32(book, chpl);
  std::size_t at = chpl + 8 + 5;
  if (at + 4 > end) return chapters;
  const std::uint32_t count = Get32(book, at);
  at += 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 9 > end) break;
    const std::uint64_t start =
        static_cast<std::uint64_t>(Get32(book, at)) << 32 | Get32(book, at + 4);
    const int length = static_cast<signed char>(book[at + 8]);
    at += 9;
    if (length < 0 || at + length > end) break;
    chapters.push_back({static_cast<double>(start / 10000) / 1000, book.substr(at, length)});
    at += length;
  }
  return chapters;
}

}  // namespace kestrin::mp4test
