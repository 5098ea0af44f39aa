// Whether a downloaded MP4 file arrived whole, told from the file itself.
//
// A response that ends early without saying how long it is (a close-delimited
// body; on Windows a chunked body whose framing broke) looks whole to HTTP.
// An MP4 file says its own length: every top-level box states its size. So a
// file that starts with an `ftyp` box must hold a `moov`, and no top-level box
// may claim more bytes than the file has. Bytes after the last whole box that
// do not look like a box header (an ID3 tag a tagger appended, zero padding, a
// few stray bytes) are a tail players ignore, and so do we. Bytes that do not
// start like an MP4 file tell us nothing and pass.
//
// The scanner is fed the bytes in order as they arrive, keeps only the header
// it is reading, and so costs nothing per byte of audio.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/text.h"

namespace kestrin {

class FileReader;

enum class Mp4Shape {
  kNotMp4,  // does not start with an `ftyp` box: nothing is known
  kWhole,   // every top-level box is there, `moov` among them
  kCutOff,  // a box runs past the end, or `moov` never came
};

struct Mp4Verdict {
  Mp4Shape shape = Mp4Shape::kNotMp4;
  // kCutOff: the box that runs past the end and where it starts, the bytes
  // of it the file holds and the bytes it claims; a missing `moov` has
  // boxType "moov" and the rest 0.
  char boxType[5] = {0, 0, 0, 0, 0};
  std::int64_t boxStart = 0;
  std::int64_t have = 0;
  std::int64_t claimed = 0;
};

class Mp4BoxScanner {
 public:
  // The file's bytes, in order, in pieces of any size.
  void Feed(const std::uint8_t* data, std::size_t size);
  // The verdict for the bytes fed so far, taken as the whole file.
  Mp4Verdict Finish() const;
  // Starts over, as for a file emptied to be written again.
  void Reset() { *this = Mp4BoxScanner(); }
  std::int64_t BytesSeen() const { return position_; }
  // Bytes of the current box's body still to come (-1: it runs to the end of
  // the file; 0: the next byte starts a header), which a reader that can seek
  // passes over with Skip instead of feeding them.
  std::int64_t BodyLeft() const;
  void Skip(std::int64_t size);
  // Nothing that follows can change the verdict.
  bool Settled() const { return tail_; }

 private:
  std::int64_t position_ = 0;   // bytes fed so far
  std::int64_t boxStart_ = 0;   // where the box being read (or skipped) starts
  std::int64_t boxEnd_ = 0;     // where it ends; -1: it runs to the end of the file
  std::uint8_t header_[16] = {};
  std::size_t headerHave_ = 0;  // bytes of the next header gathered
  bool inBox_ = false;          // skipping a box's body, up to boxEnd_
  bool first_ = true;           // the next header is the file's first
  bool mp4_ = false;            // the first box is `ftyp`
  bool sawMoov_ = false;
  bool tail_ = false;           // past the last box: whatever follows is ignored
  char lastType_[5] = {0, 0, 0, 0, 0};
  std::int64_t lastClaimed_ = 0;

  void TakeHeader();
};

// The four bytes name a box found at a file's top level. A header of another
// type that claims more bytes than the file has is taken for a tail rather
// than a cut box: an ID3v1 tag ("TAG" and a title) reads as a printable type
// and a huge size.
bool IsTopLevelBoxType(const char* type);

// Feeds the scanner a file's box headers, passing over each box's body and
// a tail with Skip: a few reads for a file of any length. The bytes scanned
// (the file's length), -1 when a read fails.
std::int64_t ScanMp4Headers(FileReader* file, Mp4BoxScanner* scanner);

// Reads the file at `path` through the scanner. kNotMp4 also when it cannot
// be read.
Mp4Verdict CheckMp4File(const Text& path);

// One line for a person: "文件不完整：mdat 盒只有 N 字节，应有 M 字节", or for a
// missing index "文件不完整：缺少 moov 盒". Empty unless kCutOff.
Text DescribeCutOff(const Mp4Verdict& verdict);

}  // namespace kestrin
