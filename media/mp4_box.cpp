/*
 * Decodes and encodes MP4 box headers and builds nested boxes in memory. BoxBuilder writes a 0
 * size when a box opens and patches the real size in End, counting any hole bytes recorded in the
 * meantime. Begin and End therefore pair like brackets, and End closes the most recent open box.
 */
#include "media/mp4_box.h"

#include <cstring>

namespace kestrin {

bool PrintableType(const std::uint8_t* p) {
  for (int i = 0; i < 4; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  }
  return true;
}

Text TypeName(const std::uint8_t* p) {
  if (PrintableType(p)) return Text(reinterpret_cast<const char*>(p), 4);
  // Unprintable types show as eight hex digits, high nibble first.
  static const char kHex[] = "0123456789ABCDEF";
  Text out = "0x";
  for (int i = 0; i < 4; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

bool Mp4BoxHeader::Is(const char* t) const { return std::memcmp(type, t, 4) == 0; }

HeaderRead DecodeBoxHeader(const std::uint8_t* bytes, std::size_t have, Mp4BoxHeader* header) {
  *header = Mp4BoxHeader();
  std::memcpy(header->type, bytes + 4, 4);
  const std::uint32_t size32 = Be32(bytes);
  // A 32-bit size of 1 marks a 64-bit size after the type, which must cover its own 16-byte
  // header; 0 leaves size at 0 and sets toEnd.
  if (size32 == 1) {
    if (have < 16) return HeaderRead::kNeedMore;
    header->headerSize = 16;
    header->size = Be64(bytes + 8);
    return header->size < 16 ? HeaderRead::kTooSmall : HeaderRead::kDone;
  }
  if (size32 == 0) {
    header->toEnd = true;
    return HeaderRead::kDone;
  }
  header->size = size32;
  return size32 < 8 ? HeaderRead::kTooSmall : HeaderRead::kDone;
}

ByteSet BoxHeader(const char* type, std::uint64_t size, bool large) {
  ByteSet b(static_cast<std::size_t>(BoxHeaderSize(large)));
  PutBe32(b.data(), large ? 1 : static_cast<std::uint32_t>(size));
  std::memcpy(b.data() + 4, type, 4);
  if (large) PutBe64(b.data() + 8, size);
  return b;
}

void BoxBuilder::Begin(const char* type) {
  open_.push_back({out_.size(), holeBytes_});
  U32(0);
  Type(type);
}

void BoxBuilder::BeginFull(const char* type, std::uint8_t version, std::uint32_t flags) {
  Begin(type);
  U32((std::uint32_t{version} << 24) | flags);
}

void BoxBuilder::End() {
  const Open box = open_.back();
  open_.pop_back();
  // Hole bytes added while the box was open count toward its size: 24 written bytes around a
  // 1000-byte hole make 1024.
  const std::uint64_t size = out_.size() - box.at + (holeBytes_ - box.holeBytes);
  PutBe32(out_.data() + box.at, static_cast<std::uint32_t>(size));
}

void BoxBuilder::SetType(std::size_t at, const char* type) { std::memcpy(out_.data() + at + 4, type, 4); }

void BoxBuilder::Hole(std::uint64_t size) {
  holes_.push_back(out_.size());
  holeBytes_ += size;
}

void BoxBuilder::Matrix() {
  // Fixed-point values: 1.0 as 16.16 on the first two diagonal places and 1.0 as 2.30 in the last.
  static const std::uint32_t kIdentity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (std::uint32_t v : kIdentity) U32(v);
}

}  // namespace kestrin
