/*
 * Reads a single-track AAC MP4 file into Mp4Audio without loading its sample tables. Parser walks
 * the top-level boxes, then descends through moov, trak, mdia, minf and stbl. It records single
 * values, and for each table only where its entries start and how many there are. Any box it
 * cannot merge stops the walk with a message, and only the first message is kept. Mp4TableStream
 * later reads those entries in order through a buffer. Mp4ChunkWalker joins the stsc, stsz and
 * chunk-offset streams into one byte range per chunk, optionally trimmed to a kept range of
 * samples.
 */
#include "media/mp4_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "media/mp4_box.h"
#include "media/mp4_box_scanner.h"

namespace kestrin {
namespace {

// Offsets are absolute file positions, with body placed after the 8- or 16-byte header. The fifth
// type byte keeps type NUL-terminated for use in messages.
struct Box {
  char type[5] = {0, 0, 0, 0, 0};
  std::int64_t start = 0;
  std::int64_t body = 0;  // where the body starts
  std::int64_t end = 0;
  std::int64_t BodySize() const { return end - body; }
  bool Is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

class Parser {
 public:
  Parser(FileReader* file, Mp4Audio* audio) : file_(file), audio_(audio) {}

  Mp4ReadResult Run();

 private:
  FileReader* file_;
  Mp4Audio* audio_;
  Text error_;
  // traks_ counts every trak seen, so a second one can be refused. The saw flags let Moov name the
  // first required box that never appeared.
  int traks_ = 0;
  bool sawMdhd_ = false, sawStsd_ = false, sawStts_ = false, sawStsc_ = false, sawStsz_ = false,
       sawChunks_ = false, sawMvhd_ = false;

  // Only the first failure is kept, so the innermost reason survives while callers unwind with
  // false. Run copies error_ into the result.
  bool Fail(const Text& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  // The header of the box at `at` inside a parent ending at `limit`.
  bool ReadHeader(std::int64_t at, std::int64_t limit, const char* parent, Box* box);
  // The first `size` bytes of a box's body; a shorter body is an error.
  bool ReadBody(const Box& box, std::size_t size, std::uint8_t* out);
  // Calls `child` for each box inside [from, to) of `parent`.
  template <typename F>
  bool EachChild(const Box& parent, std::int64_t from, F child);

  bool Moov(const Box& moov);
  bool Mvhd(const Box& box);
  bool Trak(const Box& trak);
  bool Elst(const Box& box);
  bool Mdia(const Box& mdia);
  bool Mdhd(const Box& box);
  bool Hdlr(const Box& box);
  bool Stbl(const Box& stbl);
  bool Stsd(const Box& box);
  bool SampleEntry(const std::uint8_t* entry, std::size_t size);
  bool Esds(const std::uint8_t* body, std::size_t size);
  bool AudioConfig();
  bool Table(const Box& box, std::size_t headerSize, std::size_t entrySize, Mp4Table* table);
};

bool Parser::ReadHeader(std::int64_t at, std::int64_t limit, const char* parent, Box* box) {
  std::uint8_t h[16];
  // At least 8 bytes must remain before the parent's end. For example, 5 leftover bytes at the end
  // of an stbl are an error and are not skipped.
  if (limit - at < 8) return Fail(Text(parent) + " 盒的末尾有 " + std::to_string(limit - at) + " 字节不成盒");
  if (!file_->ReadAt(at, h, 8)) return Fail("读取文件失败");
  Mp4BoxHeader header;
  HeaderRead read = DecodeBoxHeader(h, 8, &header);
  if (read == HeaderRead::kNeedMore) {
    if (limit - at < 16) return Fail(TypeName(h + 4) + " 盒的 64 位长度不完整");
    if (!file_->ReadAt(at + 8, h + 8, 8)) return Fail("读取文件失败");
    read = DecodeBoxHeader(h, 16, &header);
  }
  // A size field meaning the box runs to its end takes every byte up to limit, which is the
  // parent's end.
  const std::uint64_t size = header.toEnd ? static_cast<std::uint64_t>(limit - at) : header.size;
  if (read == HeaderRead::kTooSmall) {
    return Fail(TypeName(h + 4) + " 盒的长度 " + std::to_string(size) + " 小于盒头");
  }
  // For example, a child at 90 in a parent that ends at 100 and claims 20 bytes fails with 10
  // bytes left over.
  if (size > static_cast<std::uint64_t>(limit - at)) {
    return Fail(TypeName(h + 4) + " 盒长 " + std::to_string(size) + " 字节，超出了 " + parent + " 盒（余 " +
                std::to_string(limit - at) + " 字节）");
  }
  std::memcpy(box->type, header.type, 5);
  box->start = at;
  box->body = at + header.headerSize;
  box->end = at + static_cast<std::int64_t>(size);
  return true;
}

bool Parser::ReadBody(const Box& box, std::size_t size, std::uint8_t* out) {
  if (box.BodySize() < static_cast<std::int64_t>(size)) {
    return Fail(Text(box.type) + " 盒太短：只有 " + std::to_string(box.BodySize()) + " 字节");
  }
  if (!file_->ReadAt(box.body, out, size)) return Fail("读取文件失败");
  return true;
}

template <typename F>
bool Parser::EachChild(const Box& parent, std::int64_t from, F child) {
  // Each step moves to the previous child's end. ReadHeader refuses a size smaller than the header
  // and any size past the parent, so the walk moves forward and stops exactly at parent.end.
  for (std::int64_t at = from; at < parent.end;) {
    Box box;
    if (!ReadHeader(at, parent.end, parent.type, &box)) return false;
    if (!child(box)) return false;
    at = box.end;
  }
  return true;
}

Mp4ReadResult Parser::Run() {
  Mp4ReadResult result;
  *audio_ = Mp4Audio();
  const std::int64_t size = file_->Size();
  audio_->fileSize = size;
  std::uint8_t h[16];
  bool sawMoov = false;
  if (size < 8) {
    result.error = "不是 MP4 文件";
    return result;
  }
  // Top-level boxes are bounded only by the file. Only moov is parsed; every other box is stepped
  // over.
  for (std::int64_t at = 0; at < size;) {
    // A header that does not parse after the first box is a tail players ignore.
    if (size - at < 8) break;
    if (!file_->ReadAt(at, h, 8)) {
      result.error = "读取文件失败";
      return result;
    }
    const bool printable = PrintableType(h + 4);
    Mp4BoxHeader header;
    HeaderRead read = DecodeBoxHeader(h, 8, &header);
    // Only the first box decides whether this is an MP4 file at all: it must be a printable ftyp
    // with a size no smaller than its header.
    if (at == 0 && (!printable || !header.Is("ftyp") || read == HeaderRead::kTooSmall)) {
      result.error = "不是 MP4 文件";
      return result;
    }
    if (read == HeaderRead::kNeedMore) {
      // A 64-bit size that is cut short counts as a tail, the same as a short header.
      if (size - at < 16) break;
      if (!file_->ReadAt(at + 8, h + 8, 8)) {
        result.error = "读取文件失败";
        return result;
      }
      read = DecodeBoxHeader(h, 16, &header);
    }
    const std::uint64_t boxSize = header.toEnd ? static_cast<std::uint64_t>(size - at) : header.size;
    const std::int64_t headerSize = header.headerSize;
    // This check comes after the 16-byte read, so a 64-bit header is judged on its full size. An
    // unprintable type or an unusable size ends the scan as a tail.
    if (!printable || read != HeaderRead::kDone) break;
    char type[5] = {0, 0, 0, 0, 0};
    std::memcpy(type, h + 4, 4);
    // Only a known top-level type turns an overrun into a cut file; any other type is taken for a
    // tail.
    if (boxSize > static_cast<std::uint64_t>(size - at)) {
      if (!IsTopLevelBoxType(type)) break;
      Mp4Verdict cut;
      cut.shape = Mp4Shape::kCutOff;
      std::memcpy(cut.boxType, type, 4);
      cut.boxStart = at;
      cut.have = size - at;
      // claimed is clamped because a 64-bit size can exceed the range of the verdict's signed
      // field.
      cut.claimed = boxSize > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(boxSize);
      result.error = DescribeCutOff(cut);
      return result;
    }
    Box box;
    std::memcpy(box.type, type, 4);
    box.start = at;
    box.body = at + headerSize;
    box.end = at + static_cast<std::int64_t>(boxSize);
    if (box.Is("moof")) {
      result.error = "文件是分段的（moof 盒），无法合并";
      return result;
    }
    if (box.Is("moov")) {
      if (sawMoov) {
        result.error = "文件有两个 moov 盒";
        return result;
      }
      sawMoov = true;
      if (!Moov(box)) {
        result.error = error_;
        return result;
      }
    }
    at = box.end;
  }
  if (!sawMoov) {
    result.error = "文件不完整：缺少 moov 盒";
    return result;
  }
  result.ok = true;
  return result;
}

bool Parser::Moov(const Box& moov) {
  if (!EachChild(moov, moov.body, [&](const Box& b) {
        if (b.Is("cmov")) return Fail("moov 盒是压缩的（cmov 盒），无法读取");
        if (b.Is("mvex")) return Fail("文件是分段的（mvex 盒），无法合并");
        if (b.Is("mvhd")) return Mvhd(b);
        if (b.Is("trak")) {
          if (++traks_ > 1) return Fail("文件有多条轨道（第 2 个 trak 盒），只能合并只有一条音轨的文件");
          return Trak(b);
        }
        return true;
      })) {
    return false;
  }
  // These checks run after all the children have been read, so the order of boxes inside moov and
  // trak does not matter.
  if (!sawMvhd_) return Fail("moov 盒缺少 mvhd 盒");
  if (traks_ == 0) return Fail("moov 盒没有 trak 盒");
  // The first missing table is the one named. A missing chunk-offset table is reported as stco,
  // even though co64 would also satisfy it.
  const char* missing = !sawMdhd_ ? "mdhd" : !sawStsd_ ? "stsd" : !sawStts_ ? "stts" : !sawStsc_ ? "stsc"
                      : !sawStsz_ ? "stsz" : !sawChunks_ ? "stco" : nullptr;
  if (missing) return Fail(Text("trak 盒缺少 ") + missing + " 盒");
  return true;
}

bool Parser::Mvhd(const Box& box) {
  std::uint8_t b[32];
  if (!ReadBody(box, 4, b)) return false;
  // Version 1 widens the creation and modification times to 64 bits, which moves the timescale
  // from body offset 12 to offset 20.
  const bool v1 = b[0] == 1;
  if (!ReadBody(box, v1 ? 32 : 20, b)) return false;
  audio_->movieTimescale = Be32(b + (v1 ? 20 : 12));
  if (audio_->movieTimescale == 0) return Fail("mvhd 盒的时间刻度为 0");
  sawMvhd_ = true;
  return true;
}

bool Parser::Trak(const Box& trak) {
  return EachChild(trak, trak.body, [&](const Box& b) {
    if (b.Is("mdia")) return Mdia(b);
    if (b.Is("edts")) {
      return EachChild(b, b.body, [&](const Box& e) { return e.Is("elst") ? Elst(e) : true; });
    }
    return true;
  });
}

// Only the first edit that maps media is kept: its media time and duration go to audio_, and every
// later entry is ignored.
bool Parser::Elst(const Box& box) {
  std::uint8_t b[8];
  if (!ReadBody(box, 8, b)) return false;
  const bool v1 = b[0] == 1;
  // Each entry is a segment duration, a media time and a 4-byte rate: 4+4+4 bytes in version 0 and
  // 8+8+4 in version 1.
  const std::size_t entrySize = v1 ? 20 : 12;
  Mp4Table table;
  if (!Table(box, 8, entrySize, &table)) return false;
  Mp4TableStream entries(file_, table, entrySize);
  while (const std::uint8_t* e = entries.Next()) {
    const std::int64_t mediaTime = v1 ? static_cast<std::int64_t>(Be64(e + 8))
                                      : static_cast<std::int32_t>(Be32(e + 4));
    if (mediaTime == -1) continue;  // an empty edit: a delay before the track starts
    if (mediaTime < 0) return Fail("elst 盒的起点 " + std::to_string(mediaTime) + " 无效");
    audio_->hasEdit = true;
    audio_->editMediaTime = mediaTime;
    audio_->editDuration = v1 ? Be64(e) : Be32(e);
    return true;
  }
  // No entries, or only empty edits, leave hasEdit false. A failed table read is the only error
  // that can arise here.
  return entries.Failed() ? Fail("读取文件失败") : true;
}

bool Parser::Mdia(const Box& mdia) {
  return EachChild(mdia, mdia.body, [&](const Box& b) {
    if (b.Is("mdhd")) return Mdhd(b);
    if (b.Is("hdlr")) return Hdlr(b);
    if (b.Is("minf")) {
      return EachChild(b, b.body, [&](const Box& m) { return m.Is("stbl") ? Stbl(m) : true; });
    }
    return true;
  });
}

bool Parser::Mdhd(const Box& box) {
  std::uint8_t b[32];
  if (!ReadBody(box, 4, b)) return false;
  const bool v1 = b[0] == 1;
  if (!ReadBody(box, v1 ? 32 : 20, b)) return false;
  // The layout matches mvhd up to the timescale. The duration follows it: 4 bytes at offset 16 in
  // version 0, or 8 bytes at offset 24 in version 1.
  audio_->timescale = Be32(b + (v1 ? 20 : 12));
  audio_->mediaDuration = v1 ? Be64(b + 24) : Be32(b + 16);
  if (audio_->timescale == 0) return Fail("mdhd 盒的时间刻度为 0");
  sawMdhd_ = true;
  return true;
}

bool Parser::Hdlr(const Box& box) {
  std::uint8_t b[12];
  if (!ReadBody(box, 12, b)) return false;
  // The handler type comes after 4 bytes of version and flags and 4 pre-defined bytes.
  if (std::memcmp(b + 8, "soun", 4) != 0) return Fail("轨道不是音频（hdlr 盒的类型是 " + TypeName(b + 8) + "）");
  return true;
}

bool Parser::Stbl(const Box& stbl) {
  return EachChild(stbl, stbl.body, [&](const Box& b) {
    if (b.Is("stsd")) return Stsd(b);
    if (b.Is("stts")) {
      sawStts_ = true;
      // stts entries are a sample count and a sample delta, 8 bytes each. stsc entries are a first
      // chunk, a samples-per-chunk count and a description index, 12 bytes each.
      return Table(b, 8, 8, &audio_->stts);
    }
    if (b.Is("stsc")) {
      sawStsc_ = true;
      return Table(b, 8, 12, &audio_->stsc);
    }
    if (b.Is("stsz")) {
      sawStsz_ = true;
      std::uint8_t h[12];
      if (!ReadBody(b, 12, h)) return false;
      // The stsz body holds version and flags, a shared sample size, then the sample count. A
      // shared size of 0 means a 4-byte size for each sample follows.
      audio_->sampleSize = Be32(h + 4);
      if (audio_->sampleSize == 0) return Table(b, 12, 4, &audio_->stsz);
      // One size for all: the count is bounded by the bytes they would fill.
      audio_->stsz.count = Be32(h + 8);
      audio_->stsz.offset = b.body + 12;
      // Both factors are 32-bit, so their 64-bit product cannot overflow. For example, 1000000
      // samples of 1000 bytes each need a file of at least 1000000000 bytes.
      if (static_cast<std::uint64_t>(audio_->stsz.count) * audio_->sampleSize >
          static_cast<std::uint64_t>(audio_->fileSize)) {
        return Fail("stsz 盒的样本数 " + std::to_string(audio_->stsz.count) + " 超出了文件的长度");
      }
      return true;
    }
    if (b.Is("stco") || b.Is("co64")) {
      // The chunk offsets may be held in either stco or co64, with 4- or 8-byte entries. A second
      // table of either kind is refused.
      if (sawChunks_) return Fail("stbl 盒有两个块偏移表（stco 与 co64）");
      sawChunks_ = true;
      audio_->co64 = b.Is("co64");
      return Table(b, 8, audio_->co64 ? 8 : 4, &audio_->chunkOffsets);
    }
    return true;
  });
}

// A full box whose body starts with version and flags, then a 32-bit count
// at headerSize - 4, then the entries.
bool Parser::Table(const Box& box, std::size_t headerSize, std::size_t entrySize, Mp4Table* table) {
  std::uint8_t h[12];
  // ReadBody first checks that the body holds the header, so room below cannot wrap. h holds 12
  // bytes, the largest headerSize any caller passes.
  if (!ReadBody(box, headerSize, h)) return false;
  const std::uint32_t count = Be32(h + headerSize - 4);
  const std::uint64_t room = static_cast<std::uint64_t>(box.BodySize()) - headerSize;
  // For example, an stco body of 48 bytes has room 40, which fits 10 entries of 4 bytes; a count
  // of 11 fails. The entries themselves stay in the file.
  if (static_cast<std::uint64_t>(count) * entrySize > room) {
    return Fail(Text(box.type) + " 盒的条目数 " + std::to_string(count) + " 超出了盒的长度（" +
                std::to_string(room) + " 字节）");
  }
  table->offset = box.body + static_cast<std::int64_t>(headerSize);
  table->count = count;
  return true;
}

bool Parser::Stsd(const Box& box) {
  if (sawStsd_) return Fail("stbl 盒有两个 stsd 盒");
  sawStsd_ = true;
  std::uint8_t h[8];
  if (!ReadBody(box, 8, h)) return false;
  const std::uint32_t count = Be32(h + 4);
  if (count != 1) return Fail("stsd 盒有 " + std::to_string(count) + " 个条目，只能合并一个的");
  Box entry;
  if (!ReadHeader(box.body + 8, box.end, "stsd", &entry)) return false;
  // codec is recorded before the mp4a check, so it names the codec even when the file is refused.
  std::memcpy(audio_->codec, entry.type, 4);
  if (!entry.Is("mp4a")) return Fail("编码是 " + TypeName(reinterpret_cast<const std::uint8_t*>(entry.type)) + "，不是 AAC（mp4a）");
  // An AAC sample entry is some 50 bytes; a larger one is not worth holding.
  constexpr std::int64_t kMaxEntry = 64 * 1024;
  const std::int64_t size = entry.end - entry.start;
  if (size > kMaxEntry) return Fail("mp4a 盒长 " + std::to_string(size) + " 字节，过大");
  // The whole entry is kept, header included, which is why the offsets in SampleEntry count from
  // the entry's start.
  audio_->sampleEntry.resize(static_cast<std::size_t>(size));
  if (!file_->ReadAt(entry.start, audio_->sampleEntry.data(), audio_->sampleEntry.size())) {
    return Fail("读取文件失败");
  }
  const std::size_t headerSize = static_cast<std::size_t>(entry.body - entry.start);
  // SampleEntry's fixed offsets assume an 8-byte header.
  if (headerSize != 8) return Fail("mp4a 盒不应有 64 位长度");
  return SampleEntry(audio_->sampleEntry.data(), audio_->sampleEntry.size());
}

bool Parser::SampleEntry(const std::uint8_t* e, std::size_t size) {
  // 8 header, 6 reserved, 2 data reference, then the sound description.
  if (size < 36) return Fail("mp4a 盒太短：只有 " + std::to_string(size) + " 字节");
  // Offsets from the start of the entry: the version at 16, the channel count at 24 and the sample
  // rate at 32. 44100 Hz is stored as 44100 << 16. 36 bytes cover a version 0 description.
  const std::uint16_t version = Be16(e + 16);
  std::size_t children = 36;
  if (version == 1) {
    children += 16;  // four 32-bit fields of the QuickTime sound description
  } else if (version != 0) {
    return Fail("mp4a 盒的版本 " + std::to_string(version) + " 不受支持");
  }
  if (size < children) return Fail("mp4a 盒太短：只有 " + std::to_string(size) + " 字节");
  audio_->channels = Be16(e + 24);
  audio_->sampleRate = Be32(e + 32) >> 16;  // 16.16 fixed point
  // Child boxes are read by their 32-bit size only. A size below 8 or one that runs past the entry
  // is an error, and the first esds found is the one used.
  for (std::size_t at = children; at + 8 <= size;) {
    const std::uint32_t childSize = Be32(e + at);
    if (childSize < 8 || childSize > size - at) {
      return Fail(TypeName(e + at + 4) + " 盒长 " + std::to_string(childSize) + " 字节，超出了 mp4a 盒");
    }
    if (std::memcmp(e + at + 4, "esds", 4) == 0) return Esds(e + at + 8, childSize - 8);
    at += childSize;
  }
  return Fail("mp4a 盒缺少 esds 盒");
}

// The descriptors of an esds box: ES (3) > DecoderConfig (4) > DecoderSpecificInfo (5).
bool Parser::Esds(const std::uint8_t* body, std::size_t size) {
  if (size < 4) return Fail("esds 盒太短");
  std::size_t at = 4;  // version and flags
  std::size_t end = size;
  // One descriptor's tag and length at `at` within `end`; its body follows.
  auto descriptor = [&](std::uint8_t* tag, std::size_t* length) {
    // A tag must be followed by at least one length byte. Each length byte adds 7 bits while its
    // top bit is set, for at most four bytes: 0x80 0x80 0x80 0x22 gives 34.
    if (at + 2 > end) return false;
    *tag = body[at++];
    std::size_t len = 0;
    for (int i = 0; i < 4; ++i) {
      if (at >= end) return false;
      const std::uint8_t byte = body[at++];
      len = (len << 7) | (byte & 0x7F);
      if (!(byte & 0x80)) break;
    }
    // The length may not reach past end, which becomes the enclosing descriptor's end once it has
    // been narrowed.
    if (len > end - at) return false;
    *length = len;
    return true;
  };
  std::uint8_t tag = 0;
  std::size_t length = 0;
  if (!descriptor(&tag, &length) || tag != 3) return Fail("esds 盒缺少 ES 描述符");
  // From here on, end is the ES descriptor's own end, so nothing nested inside can run past it.
  end = at + length;
  if (at + 3 > end) return Fail("esds 盒的 ES 描述符太短");
  // The ES body opens with a 2-byte ES ID and then this flags byte. Each flag adds an optional
  // field before the nested descriptors.
  const std::uint8_t flags = body[at + 2];
  at += 3;
  if (flags & 0x80) at += 2;  // depends on another stream
  // The URL is a length byte followed by that many bytes. The at > end check below catches any
  // optional field that overran.
  if ((flags & 0x40) && at < end) at += 1 + body[at];  // a URL
  if (flags & 0x20) at += 2;  // OCR stream
  if (at > end) return Fail("esds 盒的 ES 描述符太短");
  while (at < end) {
    if (!descriptor(&tag, &length)) return Fail("esds 盒的描述符超出了盒");
    // Any descriptor other than DecoderConfig is stepped over by its length.
    if (tag != 4) {
      at += length;
      continue;
    }
    // The 13 fixed bytes are the object type, the stream type, a 3-byte buffer size and two 4-byte
    // bit rates. DecoderSpecificInfo comes after them.
    if (length < 13) return Fail("esds 盒的解码器配置太短");
    audio_->objectType = body[at];
    // MPEG-4 audio, or the three MPEG-2 AAC profiles.
    if (audio_->objectType != 0x40 && (audio_->objectType < 0x66 || audio_->objectType > 0x68)) {
      static const char kHex[] = "0123456789ABCDEF";
      // The object type is printed as two hex digits: 0x6B prints as 6B.
      return Fail(Text("编码不是 AAC（esds 盒的对象类型 0x") + kHex[audio_->objectType >> 4] +
                  kHex[audio_->objectType & 15] + "）");
    }
    // Only the first DecoderConfig is searched. If it holds no DecoderSpecificInfo, the break
    // below leads to the missing-config failure.
    end = at + length;
    at += 13;
    while (at < end) {
      if (!descriptor(&tag, &length)) return Fail("esds 盒的描述符超出了盒");
      if (tag == 5) {
        audio_->audioConfig.assign(body + at, body + at + length);
        return AudioConfig();
      }
      at += length;
    }
    break;
  }
  return Fail("esds 盒缺少 AudioSpecificConfig");
}

// The sample rate and channels as the decoder sees them: the sample entry's
// fields are not reliable (some writers put 2 channels there for mono).
bool Parser::AudioConfig() {
  const ByteSet& c = audio_->audioConfig;
  std::size_t bit = 0;
  // Reads n bits, most significant first, into v and fails when the config runs out of bytes. bit
  // carries over from one call to the next.
  auto bits = [&](int n, std::uint32_t* v) {
    *v = 0;
    for (int i = 0; i < n; ++i, ++bit) {
      if (bit / 8 >= c.size()) return false;
      *v = (*v << 1) | ((c[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return true;
  };
  static const std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};
  std::uint32_t objectType = 0, index = 0, channels = 0;
  if (!bits(5, &objectType)) return Fail("AudioSpecificConfig 太短");
  // An escape value of 31 is followed by 6 more bits. Reading them only moves bit forward, since
  // the object type is not kept.
  if (objectType == 31) {
    if (!bits(6, &objectType)) return Fail("AudioSpecificConfig 太短");
  }
  if (!bits(4, &index)) return Fail("AudioSpecificConfig 太短");
  // Index 15 means the rate follows as 24 explicit bits; 13 and 14 are refused. For example,
  // config bytes 0x12 0x10 read type 2, index 4 (44100) and 2 channels.
  if (index == 15) {
    if (!bits(24, &audio_->sampleRate)) return Fail("AudioSpecificConfig 太短");
  } else if (index < 13) {
    audio_->sampleRate = kRates[index];
  } else {
    return Fail("AudioSpecificConfig 的采样率序号 " + std::to_string(index) + " 无效");
  }
  if (!bits(4, &channels)) return Fail("AudioSpecificConfig 太短");
  // 0: the channels are described further on; keep the sample entry's count.
  if (channels >= 1 && channels <= 6) audio_->channels = static_cast<std::uint16_t>(channels);
  // Channel configuration 7 means eight channels. Values 8 to 15 keep the sample entry's count,
  // just as 0 does.
  if (channels == 7) audio_->channels = 8;
  return true;
}

}  // namespace

// Each call uses a fresh Parser, so its saw flags and track count start clear.
Mp4ReadResult ReadMp4Audio(FileReader* file, Mp4Audio* audio) { return Parser(file, audio).Run(); }

Mp4TableStream::Mp4TableStream(FileReader* file, const Mp4Table& table, std::size_t entrySize)
    : file_(file), offset_(table.offset), left_(table.count), entrySize_(entrySize) {}

const std::uint8_t* Mp4TableStream::Next() {
  // Failure is sticky: after a failed read, every later call returns nullptr and Failed stays
  // true.
  if (left_ == 0 || failed_) return nullptr;
  if (at_ == have_) {
    // 64 KiB a read: a table of 330 KB in six reads, and no table in memory.
    // A small table gets a buffer its size: a book's streams come and go by
    // the thousand.
    constexpr std::size_t kBuffer = 64 * 1024;
    const std::size_t fit = kBuffer / entrySize_;
    const std::size_t n = std::min<std::size_t>(fit, left_);
    // The buffer is sized once, at the first fill. Later fills take min(fit, left_) entries, and
    // left_ only shrinks, so they never need more room. For example, 4-byte entries are read 16384
    // at a time, and a table of 10 entries gets a 40-byte buffer.
    if (!buffer_) buffer_.reset(new std::uint8_t[n * entrySize_]);
    if (!file_->ReadAt(offset_, buffer_.get(), n * entrySize_)) {
      failed_ = true;
      return nullptr;
    }
    offset_ += static_cast<std::int64_t>(n * entrySize_);
    at_ = 0;
    have_ = n * entrySize_;
  }
  // The returned pointer stays valid only until a later call refills the buffer.
  const std::uint8_t* entry = buffer_.get() + at_;
  at_ += entrySize_;
  --left_;
  return entry;
}

Mp4ChunkWalker::Mp4ChunkWalker(FileReader* file, const Mp4Audio& audio)
    : audio_(audio),
      stsc_(file, audio.stsc, 12),
      stsz_(file, audio.sampleSize == 0 ? audio.stsz : Mp4Table{}, 4),
      offsets_(file, audio.chunkOffsets, audio.co64 ? 8 : 4),
      samplesLeft_(audio.stsz.count) {
  if (audio.chunkOffsets.count == 0) return;
  const std::uint8_t* first = stsc_.Next();
  // stsc chunk numbers start at 1, and the first entry must cover chunk 1.
  if (!first || Be32(first) != 1) {
    error_ = "stsc 盒的第一项不是从第 1 块开始";
    return;
  }
  perChunk_ = Be32(first + 4);
  nextFirst_ = 1;  // the next entry must start after chunk 1
  TakeStscEntry();
}

// Looks one stsc entry ahead. nextFirst_ and nextPerChunk_ hold the first chunk and sample count
// of the next run, and nextFirst_ 0 means the current run lasts to the last chunk.
void Mp4ChunkWalker::TakeStscEntry() {
  const std::uint8_t* e = stsc_.Next();
  if (!e) {
    nextFirst_ = 0;
    if (stsc_.Failed()) error_ = "读取文件失败";
    return;
  }
  const std::uint32_t first = Be32(e);
  // Each entry must start past the current chunk and past the start of the previous entry.
  if (first <= chunk_ || (nextFirst_ != 0 && first <= nextFirst_)) {
    error_ = "stsc 盒的块序号没有递增";
    return;
  }
  nextFirst_ = first;
  nextPerChunk_ = Be32(e + 4);
}

bool Mp4ChunkWalker::Next(std::int64_t* offset, std::int64_t* size) {
  // Without a kept range every chunk counts, an empty one too: the
  // episode's own stsc numbers them.
  while (NextChunk(offset, size)) {
    if (samples_ > 0 || (keepFirst_ == 0 && keepEnd_ == 0xFFFFFFFFu)) return true;
  }
  return false;
}

// Each call advances exactly one chunk, so the stsz and offset streams are read strictly in order.
// chunk_ counts from 1.
bool Mp4ChunkWalker::NextChunk(std::int64_t* offset, std::int64_t* size) {
  if (!error_.empty()) return false;
  // After the last chunk, every sample must have been placed in a chunk. A read failure is
  // reported only when nothing else went wrong.
  if (chunk_ >= audio_.chunkOffsets.count) {
    if (samplesLeft_ != 0) {
      error_ = "stsc 盒的块容纳不下 stsz 盒的全部 " + std::to_string(audio_.stsz.count) + " 个样本";
    } else if (offsets_.Failed() || stsz_.Failed()) {
      error_ = "读取文件失败";
    }
    return false;
  }
  ++chunk_;
  // Applies each stsc run that starts at or before this chunk. For example, entries (1, 10) and
  // (3, 5) give chunks 1 and 2 ten samples each, and chunk 3 onward five.
  while (nextFirst_ != 0 && chunk_ >= nextFirst_) {
    perChunk_ = nextPerChunk_;
    TakeStscEntry();
    if (!error_.empty()) return false;
  }
  // Keeping perChunk_ no larger than samplesLeft_ also keeps sample_ + perChunk_ within the 32-bit
  // total, so the clamps below cannot wrap.
  if (perChunk_ > samplesLeft_) {
    error_ = "stsc 盒的第 " + std::to_string(chunk_) + " 块要的样本多于 stsz 盒剩下的 " +
             std::to_string(samplesLeft_) + " 个";
    return false;
  }
  samplesLeft_ -= perChunk_;
  // The chunk's samples [sample_, sample_ + perChunk_): those before the
  // kept ones move its start, those after them are left out.
  const std::uint32_t from = std::clamp(keepFirst_, sample_, sample_ + perChunk_);
  const std::uint32_t to = std::clamp(keepEnd_, from, sample_ + perChunk_);
  std::uint64_t skipped = 0, bytes = 0, whole = 0;
  // For example, a chunk holding samples 100 to 109 with keepFirst_ 105 gives from 105 and to 110.
  // At 372 bytes per sample, 1860 bytes are skipped, 1860 are kept and the whole chunk is 3720
  // bytes.
  if (audio_.sampleSize != 0) {
    skipped = std::uint64_t{from - sample_} * audio_.sampleSize;
    bytes = std::uint64_t{to - from} * audio_.sampleSize;
    whole = std::uint64_t{perChunk_} * audio_.sampleSize;
  } else {
    // With per-sample sizes, every size in the chunk is read, including skipped and left-out
    // samples, so the stsz stream stays in step with the chunks.
    for (std::uint32_t i = sample_; i < sample_ + perChunk_; ++i) {
      const std::uint8_t* s = stsz_.Next();
      if (!s) {
        error_ = "读取文件失败";
        return false;
      }
      whole += Be32(s);
      if (i < from) {
        skipped += Be32(s);
      } else if (i < to) {
        bytes += Be32(s);
      }
    }
  }
  sample_ += perChunk_;
  samples_ = to - from;
  const std::uint8_t* o = offsets_.Next();
  if (!o) {
    error_ = "读取文件失败";
    return false;
  }
  const std::uint64_t at = audio_.co64 ? Be64(o) : Be32(o);
  const std::uint64_t fileSize = static_cast<std::uint64_t>(audio_.fileSize);
  // The whole chunk must lie within the file. The check is written as whole > fileSize - at so
  // that no sum can overflow.
  if (at > fileSize || whole > fileSize - at) {
    error_ = "文件不完整：第 " + std::to_string(chunk_) + " 块音频（" + std::to_string(at) + " 起 " +
             std::to_string(whole) + " 字节）超出了文件末尾（" + std::to_string(fileSize) + " 字节）";
    return false;
  }
  *offset = static_cast<std::int64_t>(at + skipped);
  *size = static_cast<std::int64_t>(bytes);
  return true;
}

}  // namespace kestrin
