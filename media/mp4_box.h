// MP4 boxes at the byte level, the one place for each: big-endian numbers,
// the box header as the reader, the top-level scanner and the book file's
// writer all decode it, and BoxBuilder, which writes nested boxes and fills
// in each one's size when it closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/text.h"

namespace kestrin {

inline std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint64_t Be64(const std::uint8_t* p) { return (std::uint64_t{Be32(p)} << 32) | Be32(p + 4); }
inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline void PutBe64(std::uint8_t* p, std::uint64_t v) {
  PutBe32(p, static_cast<std::uint32_t>(v >> 32));
  PutBe32(p + 4, static_cast<std::uint32_t>(v));
}

// A box type is four printable ASCII characters ("©nam" lives only inside
// `ilst`, never where a header is decoded).
bool PrintableType(const std::uint8_t* type);
// A box type for a message: its four characters, or hex when they are not printable.
Text TypeName(const std::uint8_t* type);

struct Mp4BoxHeader {
  char type[5] = {0, 0, 0, 0, 0};
  std::uint32_t headerSize = 8;  // 16 with a 64-bit size
  // The whole box; 0 with toEnd: it runs to the end of its parent.
  std::uint64_t size = 0;
  bool toEnd = false;
  bool Is(const char* t) const;
};

enum class HeaderRead {
  kDone,      // *header holds it
  kNeedMore,  // the 64-bit size follows: 16 bytes are needed
  kTooSmall,  // the size is smaller than the header itself
};

// Decodes the header in `bytes` (8 of them, or 16 when kNeedMore asked for them).
HeaderRead DecodeBoxHeader(const std::uint8_t* bytes, std::size_t have, Mp4BoxHeader* header);

// The header of the box at `at` of a file (anything with ReadAt), bounded:
// false unless it can be read, is no smaller than itself, has a size (not
// "to the end"), and the whole box lies inside [at, limit). Reads the 64-bit
// size when the header has one.
template <class File>
bool ReadBoxHeader(File* file, std::uint64_t at, std::uint64_t limit, Mp4BoxHeader* h) {
  std::uint8_t b[16];
  if (limit < at || limit - at < 8 || !file->ReadAt(static_cast<std::int64_t>(at), b, 8)) return false;
  HeaderRead read = DecodeBoxHeader(b, 8, h);
  if (read == HeaderRead::kNeedMore) {
    if (limit - at < 16 || !file->ReadAt(static_cast<std::int64_t>(at + 8), b + 8, 8)) return false;
    read = DecodeBoxHeader(b, 16, h);
  }
  return read == HeaderRead::kDone && !h->toEnd && h->size <= limit - at;
}

// Box headers as the book file writes them, each beside its size: 8 bytes
// with a 32-bit size, 16 with a 64-bit one (`large`).
constexpr std::uint64_t BoxHeaderSize(bool large) { return large ? 16 : 8; }
// The header of a `type` box of `size` bytes in all.
ByteSet BoxHeader(const char* type, std::uint64_t size, bool large = false);
// The 8-byte header of a free box of `size` bytes.
inline ByteSet FreeBoxHeader(std::uint64_t size) { return BoxHeader("free", size); }
// Where in a box header its size and its type lie: a growing book rewrites
// them one 4-byte field at a time.
constexpr std::uint64_t kBoxSizeField = 0, kBoxTypeField = 4;

// Boxes built in memory. A box holding bytes written elsewhere (a table
// streamed from the episodes) counts them with Hole; Out() is then the bytes
// before the first hole, Segment(k) those after hole k.
class BoxBuilder {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v >> 8));
    U8(static_cast<std::uint8_t>(v));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v >> 16));
    U16(static_cast<std::uint16_t>(v));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v >> 32));
    U32(static_cast<std::uint32_t>(v));
  }
  // A 32-bit field when `wide` is false, else a 64-bit one (version 0 and 1 boxes).
  void U32or64(bool wide, std::uint64_t v) {
    if (wide) {
      U64(v);
    } else {
      U32(static_cast<std::uint32_t>(v));
    }
  }
  void Zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  void Bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  void Bytes(const std::string& s) { Bytes(s.data(), s.size()); }
  void Bytes(const ByteSet& s) { Bytes(s.data(), s.size()); }
  void Type(const char* type) { Bytes(type, 4); }
  void Begin(const char* type);
  void BeginFull(const char* type, std::uint8_t version, std::uint32_t flags);
  void End();
  // `size` bytes of the open boxes written elsewhere, here.
  void Hole(std::uint64_t size);
  // The unity matrix of mvhd and tkhd.
  void Matrix();
  // Retypes the box whose header starts at `at` of Out().
  void SetType(std::size_t at, const char* type);
  // Everything written: the box bytes with the holes left out.
  const ByteSet& Out() const { return out_; }
  // Where hole k lies in Out().
  std::size_t HoleAt(std::size_t k) const { return holes_[k]; }
  std::size_t Holes() const { return holes_.size(); }
  // Bytes of the open boxes and holes so far, what a box begun now would start after.
  std::uint64_t Size() const { return out_.size() + holeBytes_; }

 private:
  struct Open {
    std::size_t at;          // where its header is in out_
    std::uint64_t holeBytes;  // hole bytes before it
  };
  ByteSet out_;
  std::vector<Open> open_;
  std::vector<std::size_t> holes_;
  std::uint64_t holeBytes_ = 0;
};

}  // namespace kestrin
