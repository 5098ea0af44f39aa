// The one AAC track of an MP4 (ISO base media) file, as far as a join needs
// it: its format, its durations, its edit and where its sample tables lie.
//
// The tables themselves are not loaded: an episode of 30 MB has some 330 KB
// of them, a book of 500 episodes would hold 160 MB. The reader records where
// each table starts and how many entries it has, and the writer streams them
// (Mp4TableStream). Every size and count is bounded by the box holding it,
// and every box by its parent and the file, before anything is allocated or
// read. What the reader does not understand is refused with a line naming
// the box and what was wrong, not guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/files.h"
#include "text/text.h"

namespace kestrin {

// A table of `count` entries of a fixed size starting at `offset`.
struct Mp4Table {
  std::int64_t offset = 0;
  std::uint32_t count = 0;
};

struct Mp4Audio {
  std::int64_t fileSize = 0;
  std::uint32_t movieTimescale = 0;  // mvhd
  std::uint32_t timescale = 0;       // mdhd
  std::uint64_t mediaDuration = 0;   // mdhd, in timescale units
  char codec[5] = {0, 0, 0, 0, 0};   // the sample entry's type ("mp4a")
  std::uint8_t objectType = 0;       // esds: 0x40 MPEG-4 audio
  std::uint32_t sampleRate = 0;      // the sample entry's
  std::uint16_t channels = 0;
  ByteSet audioConfig;               // esds: the AudioSpecificConfig
  ByteSet sampleEntry;               // the whole `mp4a` box, copied into a book
  // elst: the first entry that is not an empty edit. editDuration is in the
  // movie's timescale, editMediaTime in the track's.
  bool hasEdit = false;
  std::int64_t editMediaTime = 0;
  std::uint64_t editDuration = 0;
  // Entries: stts 8 bytes (count, delta), stsc 12 (first chunk, samples per
  // chunk, description), stsz 4 (size) unless sampleSize is fixed, stco 4 or
  // co64 8 (offset).
  Mp4Table stts;
  Mp4Table stsc;
  Mp4Table stsz;  // count = the number of samples; entries only when sampleSize is 0
  std::uint32_t sampleSize = 0;
  Mp4Table chunkOffsets;
  bool co64 = false;
};

struct Mp4ReadResult {
  bool ok = false;
  // Why not, one line for a person naming the box: "stsz 盒的条目数 N 超出了盒的长度".
  Text error;
};

// Reads the file's structure (no sample data, no table entries).
Mp4ReadResult ReadMp4Audio(FileReader* file, Mp4Audio* audio);

// Reads a table's entries in order through a small buffer.
class Mp4TableStream {
 public:
  Mp4TableStream(FileReader* file, const Mp4Table& table, std::size_t entrySize);
  // The next entry's bytes, or nullptr after the last one or when the read failed (Failed()).
  const std::uint8_t* Next();
  bool Failed() const { return failed_; }
  std::uint32_t Left() const { return left_; }

 private:
  FileReader* file_;
  std::int64_t offset_;
  std::uint32_t left_;
  std::size_t entrySize_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // not zeroed: every byte is read before it is used
  std::size_t at_ = 0;
  std::size_t have_ = 0;
  bool failed_ = false;
};

// Walks an episode's chunks: where each lies in the file, how many bytes it
// holds (the sum of its samples' sizes), from stsc, stsz and stco together.
class Mp4ChunkWalker {
 public:
  Mp4ChunkWalker(FileReader* file, const Mp4Audio& audio);
  // Only samples [first, end) count: a chunk is cut to them (its offset moved
  // past the samples left out before them), and a chunk with none of them is
  // passed over. Called before the first Next. A book leaves out an
  // episode's intro and outro this way.
  void Keep(std::uint32_t first, std::uint32_t end) {
    keepFirst_ = first;
    keepEnd_ = end;
  }
  // false after the last chunk or on an error (then Error() is not empty).
  bool Next(std::int64_t* offset, std::int64_t* size);
  // The samples of the chunk Next gave.
  std::uint32_t Samples() const { return samples_; }
  const Text& Error() const { return error_; }

 private:
  const Mp4Audio& audio_;
  Mp4TableStream stsc_;
  Mp4TableStream stsz_;
  Mp4TableStream offsets_;
  std::uint32_t chunk_ = 0;          // 1-based number of the chunk Next gives
  std::uint32_t perChunk_ = 0;       // samples per chunk from the current stsc entry on
  std::uint32_t nextFirst_ = 0;      // first chunk of the next stsc entry; 0: none
  std::uint32_t nextPerChunk_ = 0;
  std::uint32_t samplesLeft_ = 0;
  std::uint32_t sample_ = 0;  // the first sample of the next chunk
  std::uint32_t keepFirst_ = 0, keepEnd_ = 0xFFFFFFFFu;
  std::uint32_t samples_ = 0;
  Text error_;
  bool NextChunk(std::int64_t* offset, std::int64_t* size);

  void TakeStscEntry();
};

}  // namespace kestrin
