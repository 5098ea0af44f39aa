// The book file's arithmetic, decided before its first byte is written: each
// episode read and checked against the first, the edit, the chapters, where
// every episode's audio lies in the file and how large the index is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/book_file.h"
#include "media/mp4_box.h"
#include "media/mp4_reader.h"
#include "text/text.h"

namespace kestrin {

// Audio bytes of an episode that lie one after another in its file.
struct ByteRange {
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

// Ranges kept per episode; one that has more is walked again when copied.
constexpr std::size_t kMaxKeptRanges = 64;

struct BookEpisode {
  Text path;
  Mp4Audio audio;
  std::uint64_t duration = 0;   // the sum of its (kept) sample durations, in the track's timescale
  std::uint64_t allDuration = 0;  // every sample's, kept or not
  std::uint64_t dataBytes = 0;  // the sum of its chunks
  std::uint32_t chunks = 0;
  // Its chunks merged where each starts at the end of the one before, in
  // order; empty with rangesKept false when there are too many. A single
  // range moves as a whole: each chunk's new offset is its old one shifted.
  std::vector<ByteRange> ranges;
  bool rangesKept = true;
  // Who it is, for a later append: a hash of its first and last bytes.
  std::uint64_t fingerprint = 0;
  // Where its audio starts in the book file.
  std::uint64_t bookOffset = 0;
  // The samples the book keeps, [firstSample, endSample): all of them unless
  // an intro or outro is left out (BookTrim). The counts above (duration,
  // dataBytes, chunks, ranges) and these entry counts are of the kept ones.
  std::uint32_t firstSample = 0, endSample = 0;
  std::uint64_t sttsEntries = 0, stscEntries = 0;
  // The kept frames before the cut that only prime the decoder (their
  // duration), kept so that the first frame after the cut decodes as it
  // does in the episode alone.
  std::uint64_t prerollDuration = 0;
  // Shorter than the intro and outro together: kept whole.
  bool keptWhole = false;
  bool Trimmed() const { return firstSample > 0 || endSample < audio.stsz.count; }
};


struct BookLayout {
  std::vector<BookEpisode> episodes;
  std::uint64_t samples = 0, sttsEntries = 0, stscEntries = 0, chunks = 0, dataBytes = 0;
  std::uint64_t mediaDuration = 0;    // every sample
  std::uint64_t movieDuration = 0;    // after the edit
  std::uint32_t fixedSampleSize = 0;  // every sample of every episode this size, or 0
  bool hasEdit = false;
  std::uint64_t editMediaTime = 0;
  std::vector<std::uint64_t> chapterDurations;
  std::vector<std::string> chapterTitles;  // UTF-8
  std::uint64_t chapterBytes = 0;     // the chapter track's samples
  std::uint64_t chaptersOffset = 0;   // where they lie in the book file
  bool large = false;  // offsets past 4 GiB: co64
  BookTrim trim;
  std::string title, address;  // UTF-8
  // The room between ftyp and the first mdat: the index and the free gap it
  // grows into (book_grow.h).
  std::uint64_t roomStart = 0, roomSize = 0;
  // The file's length once written.
  std::uint64_t fileEnd = 0;
};

// "第n集" for episode index i (0-based).
Text EpisodeName(std::size_t i);
// "第n集无法合并：why".
Text Refusal(std::size_t i, const Text& why);
std::string Utf8(const Text& text);

// Reads every episode and works out the book's durations, edit and chapters
// (not yet where anything lies). The refusal, or empty; *stopped on a stop.
Text ReadBookEpisodes(const std::vector<Text>& paths, const Text& title, const Text& address,
                      BookLayout* layout, bool* stopped, const BookTrim& trim = BookTrim());

// The kept samples' stts entries of an episode, in order: `put(count, delta)`.
// false when the file cannot be read.
template <class Put>
bool EachKeptStts(FileReader* file, const BookEpisode& e, Put put) {
  Mp4TableStream stts(file, e.audio.stts, 8);
  std::uint64_t at = 0;
  while (const std::uint8_t* entry = stts.Next()) {
    const std::uint64_t count = Be32(entry), from = at < e.firstSample ? e.firstSample : at;
    const std::uint64_t to = at + count < e.endSample ? at + count : e.endSample;
    if (to > from) put(static_cast<std::uint32_t>(to - from), Be32(entry + 4));
    at += count;
  }
  return !stts.Failed();
}

// Lays the audio of episodes [from, end) one after another from `at` on and
// the chapter samples after them: their bookOffset, then chaptersOffset and
// fileEnd. A new file places every episode after its room; a growth, the new
// ones after the last mdat's header.
void PlaceEpisodes(BookLayout* layout, std::size_t from, std::uint64_t at);

// The cheap fingerprint of an episode file: its length and a hash of its
// first and last 64 KiB. 0 when it cannot be read.
std::uint64_t EpisodeFingerprint(const Text& path);

}  // namespace kestrin
