#include "media/book_file.h"

#include <cstring>
#include <memory>
#include <string>

#include "host/files.h"
#include "host/stop_signal.h"
#include "host/text_encoding.h"
#include "kestrin_build.h"
#include "media/mp4_reader.h"

namespace kestrin {
namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// Nero chapters hold a one-byte count; readers disagree on it beyond that.
constexpr std::size_t kMaxNeroChapters = 255;
// Audio is copied by the system in pieces of this size, between which a stop
// is seen and progress told: a few per episode.
constexpr std::int64_t kCopyPiece = 16 * 1024 * 1024;

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Boxes built in memory: everything but the audio's sample tables.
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
  void Zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  void Bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  void Bytes(const std::string& s) { Bytes(s.data(), s.size()); }
  void Type(const char* type) { Bytes(type, 4); }
  void Begin(const char* type) {
    open_.push_back(out_.size());
    U32(0);
    Type(type);
  }
  void BeginFull(const char* type, std::uint8_t version, std::uint32_t flags) {
    Begin(type);
    U32((std::uint32_t{version} << 24) | flags);
  }
  // Closes the innermost box; `extra` bytes of it are written later, streamed.
  void End(std::uint64_t extra = 0) {
    const std::size_t start = open_.back();
    open_.pop_back();
    const std::uint64_t size = out_.size() - start + extra;
    for (int i = 0; i < 4; ++i) out_[start + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  }
  void Matrix() {
    static const std::uint32_t kIdentity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (std::uint32_t v : kIdentity) U32(v);
  }
  const ByteSet& Out() const { return out_; }

 private:
  ByteSet out_;
  std::vector<std::size_t> open_;
};

// Audio bytes of an episode that lie one after another in its file.
struct ByteRange {
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

// Ranges kept per episode; one that has more is walked again when copied.
constexpr std::size_t kMaxKeptRanges = 64;

struct Episode {
  Mp4Audio audio;
  std::uint64_t duration = 0;   // the sum of its sample durations, in the track's timescale
  std::uint64_t dataBytes = 0;  // the sum of its chunks
  std::uint32_t chunks = 0;
  // Its chunks merged where each starts at the end of the one before, in
  // order; empty with rangesKept false when there are too many. A single
  // range moves as a whole: each chunk's new offset is its old one shifted.
  std::vector<ByteRange> ranges;
  bool rangesKept = true;
};

// The whole book's arithmetic, decided before the first byte is written.
struct Layout {
  std::vector<Episode> episodes;
  std::uint64_t samples = 0, sttsEntries = 0, stscEntries = 0, chunks = 0, dataBytes = 0;
  std::uint64_t mediaDuration = 0;   // every sample
  std::uint64_t movieDuration = 0;   // after the edit
  std::uint32_t fixedSampleSize = 0;  // every sample of every episode this size, or 0
  bool hasEdit = false;
  std::uint64_t editMediaTime = 0;
  std::vector<std::uint64_t> chapterDurations;
  std::vector<std::string> chapterTitles;  // UTF-8
  std::uint64_t chapterBytes = 0;
  bool large = false;  // past 4 GiB: co64 and a 64-bit mdat size
  std::string title, address;          // UTF-8
};

std::uint64_t TablesSize(const Layout& l) {
  return 16 + 8 * l.sttsEntries + 16 + 12 * l.stscEntries + 20 + (l.fixedSampleSize ? 0 : 4 * l.samples) +
         16 + (l.large ? 8 : 4) * l.chunks;
}

void Mdhd(BoxBuilder* b, std::uint32_t timescale, std::uint64_t duration) {
  const bool v1 = duration > kMax32;
  b->BeginFull("mdhd", v1 ? 1 : 0, 0);
  if (v1) {
    b->U64(0);
    b->U64(0);
    b->U32(timescale);
    b->U64(duration);
  } else {
    b->U32(0);
    b->U32(0);
    b->U32(timescale);
    b->U32(static_cast<std::uint32_t>(duration));
  }
  b->U16(0x55C4);  // "und"
  b->U16(0);
  b->End();
}

void Tkhd(BoxBuilder* b, std::uint32_t flags, std::uint32_t id, std::uint64_t duration, bool audio) {
  const bool v1 = duration > kMax32;
  b->BeginFull("tkhd", v1 ? 1 : 0, flags);
  if (v1) {
    b->U64(0);
    b->U64(0);
    b->U32(id);
    b->U32(0);
    b->U64(duration);
  } else {
    b->U32(0);
    b->U32(0);
    b->U32(id);
    b->U32(0);
    b->U32(static_cast<std::uint32_t>(duration));
  }
  b->Zeros(8);
  b->U16(0);  // layer
  b->U16(0);  // alternate group
  b->U16(audio ? 0x0100 : 0);
  b->U16(0);
  b->Matrix();
  b->U32(0);  // width
  b->U32(0);  // height
  b->End();
}

void Hdlr(BoxBuilder* b, const char* type, const char* name) {
  b->BeginFull("hdlr", 0, 0);
  b->U32(0);
  b->Type(type);
  b->Zeros(12);
  b->Bytes(name, std::strlen(name) + 1);
  b->End();
}

void Dinf(BoxBuilder* b) {
  b->Begin("dinf");
  b->BeginFull("dref", 0, 0);
  b->U32(1);
  b->BeginFull("url ", 0, 1);  // the data is in this file
  b->End();
  b->End();
  b->End();
}

void DataItem(BoxBuilder* b, const char* type, const std::string& utf8) {
  b->Begin(type);
  b->Begin("data");
  b->U32(1);  // UTF-8
  b->U32(0);
  b->Bytes(utf8);
  b->End();
  b->End();
}

// ftyp: an audiobook by its brand.
ByteSet Ftyp() {
  BoxBuilder b;
  b.Begin("ftyp");
  b.Type("M4B ");
  b.U32(0);
  b.Type("M4B ");
  b.Type("M4A ");
  b.Type("mp42");
  b.Type("isom");
  b.End();
  return b.Out();
}

// moov up to the audio's sample tables, which follow it streamed: mvhd, then
// the audio track whose boxes close after the tables.
ByteSet MoovHead(const Layout& l, std::uint64_t tablesSize, std::uint64_t tailSize) {
  const Mp4Audio& first = l.episodes[0].audio;
  const std::uint32_t timescale = first.timescale;
  BoxBuilder b;
  b.Begin("moov");
  const bool v1 = l.movieDuration > kMax32;
  b.BeginFull("mvhd", v1 ? 1 : 0, 0);
  if (v1) {
    b.U64(0);
    b.U64(0);
    b.U32(timescale);
    b.U64(l.movieDuration);
  } else {
    b.U32(0);
    b.U32(0);
    b.U32(timescale);
    b.U32(static_cast<std::uint32_t>(l.movieDuration));
  }
  b.U32(0x00010000);  // rate 1.0
  b.U16(0x0100);      // volume 1.0
  b.Zeros(10);
  b.Matrix();
  b.Zeros(24);
  b.U32(3);  // next track id
  b.End();

  b.Begin("trak");
  Tkhd(&b, 0x3, 1, l.movieDuration, true);  // enabled, in the movie
  if (l.hasEdit) {
    // The first episode's priming samples stay skipped; later episodes' stay
    // in the stream (under two AAC frames a chapter), as one edit that every
    // player reads alike.
    const std::uint64_t segment = l.movieDuration;
    const bool ev1 = segment > kMax32 || l.editMediaTime > 0x7FFFFFFF;
    b.Begin("edts");
    b.BeginFull("elst", ev1 ? 1 : 0, 0);
    b.U32(1);
    if (ev1) {
      b.U64(segment);
      b.U64(l.editMediaTime);
    } else {
      b.U32(static_cast<std::uint32_t>(segment));
      b.U32(static_cast<std::uint32_t>(l.editMediaTime));
    }
    b.U32(0x00010000);  // rate 1
    b.End();
    b.End();
  }
  b.Begin("tref");
  b.Begin("chap");
  b.U32(2);  // the chapter track
  b.End();
  b.End();
  b.Begin("mdia");
  Mdhd(&b, timescale, l.mediaDuration);
  Hdlr(&b, "soun", "SoundHandler");
  b.Begin("minf");
  b.BeginFull("smhd", 0, 0);
  b.U32(0);
  b.End();
  Dinf(&b);
  b.Begin("stbl");
  b.BeginFull("stsd", 0, 0);
  b.U32(1);
  b.Bytes(first.sampleEntry.data(), first.sampleEntry.size());
  b.End();
  b.End(tablesSize);  // stbl
  b.End(tablesSize);  // minf
  b.End(tablesSize);  // mdia
  b.End(tablesSize);  // trak
  b.End(tablesSize + tailSize);  // moov
  return b.Out();
}

// After the audio's tables: the chapter track and the metadata.
ByteSet MoovTail(const Layout& l, std::uint64_t chapterOffset) {
  const std::uint32_t timescale = l.episodes[0].audio.timescale;
  const std::size_t n = l.chapterTitles.size();
  BoxBuilder b;
  b.Begin("trak");
  Tkhd(&b, 0x2, 2, l.movieDuration, false);  // in the movie, not enabled: not shown as text
  b.Begin("mdia");
  std::uint64_t total = 0;
  for (std::uint64_t d : l.chapterDurations) total += d;
  Mdhd(&b, timescale, total);
  Hdlr(&b, "text", "ChapterHandler");
  b.Begin("minf");
  b.Begin("gmhd");
  b.BeginFull("gmin", 0, 0);
  b.U16(0x40);  // graphics mode: copy
  b.U16(0x8000);
  b.U16(0x8000);
  b.U16(0x8000);
  b.U16(0);
  b.U16(0);
  b.End();
  b.Begin("text");
  b.Matrix();
  b.End();
  b.End();
  Dinf(&b);
  b.Begin("stbl");
  b.BeginFull("stsd", 0, 0);
  b.U32(1);
  b.Begin("text");  // a QuickTime text sample description
  b.Zeros(6);
  b.U16(1);   // data reference
  b.U32(0);   // display flags
  b.U32(0);   // justification
  b.Zeros(6);  // background colour
  b.Zeros(8);  // text box
  b.Zeros(8);
  b.U16(0);   // font number
  b.U16(0);   // font face
  b.U8(0);
  b.U16(0);
  b.Zeros(6);  // foreground colour
  b.U8(0);     // font name, empty
  b.End();
  b.End();
  b.BeginFull("stts", 0, 0);
  b.U32(static_cast<std::uint32_t>(n));
  for (std::uint64_t d : l.chapterDurations) {
    b.U32(1);
    b.U32(static_cast<std::uint32_t>(d > kMax32 ? kMax32 : d));
  }
  b.End();
  b.BeginFull("stsc", 0, 0);
  b.U32(1);
  b.U32(1);
  b.U32(static_cast<std::uint32_t>(n));  // every chapter in one chunk
  b.U32(1);
  b.End();
  b.BeginFull("stsz", 0, 0);
  b.U32(0);
  b.U32(static_cast<std::uint32_t>(n));
  for (const std::string& t : l.chapterTitles) b.U32(static_cast<std::uint32_t>(2 + t.size() + 12));
  b.End();
  if (l.large) {
    b.BeginFull("co64", 0, 0);
    b.U32(1);
    b.U64(chapterOffset);
  } else {
    b.BeginFull("stco", 0, 0);
    b.U32(1);
    b.U32(static_cast<std::uint32_t>(chapterOffset));
  }
  b.End();
  b.End();  // stbl
  b.End();  // minf
  b.End();  // mdia
  b.End();  // trak

  b.Begin("udta");
  b.BeginFull("meta", 0, 0);
  b.BeginFull("hdlr", 0, 0);
  b.U32(0);
  b.Type("mdir");
  b.Type("appl");
  b.Zeros(8);
  b.U8(0);
  b.End();
  b.Begin("ilst");
  DataItem(&b, "\xA9nam", l.title);
  DataItem(&b, "\xA9" "alb", l.title);
  std::string genre;
  TextToUtf8("有声书", &genre);
  DataItem(&b, "\xA9gen", genre);
  DataItem(&b, "\xA9too", std::string("Kestrin ") + KESTRIN_VERSION);
  if (!l.address.empty()) DataItem(&b, "\xA9" "cmt", l.address);
  b.Begin("stik");
  b.Begin("data");
  b.U32(21);  // a signed integer
  b.U32(0);
  b.U8(2);    // audiobook
  b.End();
  b.End();
  b.End();  // ilst
  b.End();  // meta
  if (n <= kMaxNeroChapters) {
    b.BeginFull("chpl", 1, 0);
    b.U32(0);
    b.U8(static_cast<std::uint8_t>(n));
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // 100 ns units.
      b.U64(start / timescale * 10000000 + start % timescale * 10000000 / timescale);
      start += l.chapterDurations[i];
      const std::string& t = l.chapterTitles[i];
      const std::size_t len = t.size() > 255 ? 255 : t.size();
      b.U8(static_cast<std::uint8_t>(len));
      b.Bytes(t.data(), len);
    }
    b.End();
  }
  b.End();  // udta
  return b.Out();
}

std::string Utf8(const Text& text) {
  std::string utf8;
  if (!TextToUtf8(text, &utf8)) utf8 = TextToUtf8Lossy(text);
  return utf8;
}

Text EpisodeName(std::size_t i) { return "第" + std::to_string(i + 1) + "集"; }

Text Refusal(std::size_t i, const Text& why) { return EpisodeName(i) + "无法合并：" + why; }

std::uint64_t ToMedia(std::uint64_t movie, std::uint32_t movieScale, std::uint32_t mediaScale) {
  return movie / movieScale * mediaScale + movie % movieScale * mediaScale / movieScale;
}

// Reads episode i and checks it against the first; the refusal, or empty.
Text ReadEpisode(const Text& path, std::size_t i, const Episode* first, Episode* e) {
  FileReader file;
  if (!file.Open(path)) return Refusal(i, "无法打开文件（" + LastFileError() + "）");
  const Mp4ReadResult read = ReadMp4Audio(&file, &e->audio);
  if (!read.ok) return Refusal(i, read.error);
  const Mp4Audio& a = e->audio;
  if (first) {
    const Mp4Audio& f = first->audio;
    const Text other = "，与第1集的 ";
    if (a.objectType != f.objectType) {
      return Refusal(i, "编码类型 " + std::to_string(a.objectType) + other + std::to_string(f.objectType) + " 不同");
    }
    if (a.sampleRate != f.sampleRate) {
      return Refusal(i, "采样率 " + std::to_string(a.sampleRate) + " Hz" + other + std::to_string(f.sampleRate) +
                            " Hz 不同");
    }
    if (a.channels != f.channels) {
      return Refusal(i, "声道数 " + std::to_string(a.channels) + other + std::to_string(f.channels) + " 不同");
    }
    if (a.audioConfig != f.audioConfig) return Refusal(i, "解码参数（AudioSpecificConfig）与第1集的不同");
    if (a.timescale != f.timescale) {
      return Refusal(i, "时间刻度 " + std::to_string(a.timescale) + other + std::to_string(f.timescale) + " 不同");
    }
  }
  std::uint64_t samples = 0;
  Mp4TableStream stts(&file, a.stts, 8);
  while (const std::uint8_t* entry = stts.Next()) {
    samples += Be32(entry);
    e->duration += std::uint64_t{Be32(entry)} * Be32(entry + 4);
  }
  if (stts.Failed()) return Refusal(i, "读取文件失败");
  if (samples != a.stsz.count) {
    return Refusal(i, "stts 盒的样本数 " + std::to_string(samples) + " 与 stsz 盒的 " +
                          std::to_string(a.stsz.count) + " 不符");
  }
  Mp4ChunkWalker walker(&file, a);
  std::int64_t offset = 0, size = 0;
  while (walker.Next(&offset, &size)) {
    e->dataBytes += static_cast<std::uint64_t>(size);
    ++e->chunks;
    if (!e->rangesKept) continue;
    if (!e->ranges.empty() && offset == e->ranges.back().offset + e->ranges.back().size) {
      e->ranges.back().size += size;
    } else if (e->ranges.size() < kMaxKeptRanges) {
      e->ranges.push_back({offset, size});
    } else {
      e->rangesKept = false;
      e->ranges = {};
    }
  }
  if (!walker.Error().empty()) return Refusal(i, walker.Error());
  return Text();
}

// The output through a buffer of its own, so that a table of millions of
// 4-byte entries costs a few hundred writes.
class Output {
 public:
  explicit Output(FileWriter* writer) : writer_(writer), buffer_(new std::uint8_t[kBatch]) {}
  void Put(const std::uint8_t* data, std::size_t size) {
    if (size > kBatch - used_) {
      Flush();
      if (size >= kBatch) {
        Direct(data, size);
        return;
      }
    }
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
  }
  void Put(const ByteSet& bytes) { Put(bytes.data(), bytes.size()); }
  // `size` bytes of `file` at `offset`, after what was put before.
  bool Copy(FileReader* file, std::int64_t offset, std::int64_t size) {
    Flush();
    if (!failed_ && !writer_->CopyFrom(file, offset, size)) failed_ = true;
    written_ += static_cast<std::uint64_t>(size);
    return !failed_;
  }
  void Put32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    Put(b, 4);
  }
  void Put64(std::uint64_t v) {
    Put32(static_cast<std::uint32_t>(v >> 32));
    Put32(static_cast<std::uint32_t>(v));
  }
  void Flush() {
    if (used_ != 0) Direct(buffer_.get(), used_);
    used_ = 0;
  }
  // The disk gets what is written while the rest is copied, not all at the end.
  void StartWriteback() {
    Flush();
    if (!failed_) writer_->StartWriteback();
  }
  std::uint64_t Written() const { return written_ + used_; }
  bool Failed() const { return failed_; }

 private:
  static constexpr std::size_t kBatch = 64 * 1024;
  FileWriter* writer_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  bool failed_ = false;
  void Direct(const std::uint8_t* data, std::size_t size) {
    if (!failed_ && !writer_->Write(data, size)) failed_ = true;
    written_ += size;
  }
};

Text FolderOf(const Text& path) {
  int cut = FindTextReverse(path, kPathSeparator);
  const int slash = FindTextReverse(path, "/");
  if (slash > cut) cut = slash;
  if (cut < 1) return ".";
  if (cut == 1) return TextLeft(path, 1);
  return TextLeft(path, cut - 1);
}

class Joiner {
 public:
  Joiner(const BookFileRequest& request, Layout* layout, FileWriter* writer)
      : request_(request), l_(*layout), out_(writer) {}
  // Writes the whole book; false with error() on a failure, or on a stop.
  bool Run(std::uint64_t total, const ByteSet& head, const ByteSet& tail, std::uint64_t dataStart);
  const Text& error() const { return error_; }
  bool stopped() const { return stopped_; }

 private:
  const BookFileRequest& request_;
  Layout& l_;
  Output out_;
  Text error_;
  bool stopped_ = false;
  std::uint64_t total_ = 0;

  bool Open(std::size_t i, FileReader* file) {
    if (file->Open(request_.episodes[i])) return true;
    error_ = Refusal(i, "无法打开文件（" + LastFileError() + "）");
    return false;
  }
  bool Tables(std::uint64_t dataStart);
  // A table whose entries the book keeps as they are, copied by the system.
  bool Verbatim(std::size_t i, FileReader* file, const Mp4Table& table, std::size_t entrySize) {
    if (out_.Copy(file, table.offset, static_cast<std::int64_t>(table.count) * static_cast<std::int64_t>(entrySize))) {
      return true;
    }
    error_ = Refusal(i, "读取文件失败（" + LastFileError() + "）");
    return false;
  }
  bool Copy(std::size_t i, FileReader* file, std::int64_t offset, std::int64_t size);
};

bool Joiner::Tables(std::uint64_t dataStart) {
  const std::size_t n = l_.episodes.size();
  // stts: every episode's entries as they are.
  out_.Put32(static_cast<std::uint32_t>(16 + 8 * l_.sttsEntries));
  out_.Put(reinterpret_cast<const std::uint8_t*>("stts\0\0\0\0"), 8);
  out_.Put32(static_cast<std::uint32_t>(l_.sttsEntries));
  for (std::size_t i = 0; i < n; ++i) {
    FileReader file;
    if (!Open(i, &file)) return false;
    if (!Verbatim(i, &file, l_.episodes[i].audio.stts, 8)) return false;
  }
  // stsc: chunk numbers moved past the earlier episodes' chunks, one sample description.
  out_.Put32(static_cast<std::uint32_t>(16 + 12 * l_.stscEntries));
  out_.Put(reinterpret_cast<const std::uint8_t*>("stsc\0\0\0\0"), 8);
  out_.Put32(static_cast<std::uint32_t>(l_.stscEntries));
  std::uint32_t chunkBase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    FileReader file;
    if (!Open(i, &file)) return false;
    Mp4TableStream s(&file, l_.episodes[i].audio.stsc, 12);
    while (const std::uint8_t* e = s.Next()) {
      out_.Put32(Be32(e) + chunkBase);
      out_.Put32(Be32(e + 4));
      out_.Put32(1);
    }
    if (s.Failed()) return (error_ = Refusal(i, "读取文件失败"), false);
    chunkBase += l_.episodes[i].chunks;
  }
  // stsz.
  out_.Put32(static_cast<std::uint32_t>(20 + (l_.fixedSampleSize ? 0 : 4 * l_.samples)));
  out_.Put(reinterpret_cast<const std::uint8_t*>("stsz\0\0\0\0"), 8);
  out_.Put32(l_.fixedSampleSize);
  out_.Put32(static_cast<std::uint32_t>(l_.samples));
  for (std::size_t i = 0; i < n && l_.fixedSampleSize == 0; ++i) {
    const Mp4Audio& a = l_.episodes[i].audio;
    if (a.sampleSize != 0) {
      for (std::uint32_t k = 0; k < a.stsz.count; ++k) out_.Put32(a.sampleSize);
      continue;
    }
    FileReader file;
    if (!Open(i, &file)) return false;
    if (!Verbatim(i, &file, a.stsz, 4)) return false;
  }
  // stco or co64: where each chunk lands, the episodes' chunks in order.
  out_.Put32(static_cast<std::uint32_t>(16 + (l_.large ? 8 : 4) * l_.chunks));
  out_.Put(reinterpret_cast<const std::uint8_t*>(l_.large ? "co64\0\0\0\0" : "stco\0\0\0\0"), 8);
  out_.Put32(static_cast<std::uint32_t>(l_.chunks));
  std::uint64_t at = dataStart;
  for (std::size_t i = 0; i < n; ++i) {
    const Episode& e = l_.episodes[i];
    FileReader file;
    if (!Open(i, &file)) return false;
    if (e.ranges.size() == 1) {
      // One range: every chunk moves by the same distance.
      const std::uint64_t from = static_cast<std::uint64_t>(e.ranges[0].offset);
      Mp4TableStream s(&file, e.audio.chunkOffsets, e.audio.co64 ? 8 : 4);
      while (const std::uint8_t* entry = s.Next()) {
        const std::uint64_t old = e.audio.co64 ? (std::uint64_t{Be32(entry)} << 32 | Be32(entry + 4)) : Be32(entry);
        if (l_.large) {
          out_.Put64(old - from + at);
        } else {
          out_.Put32(static_cast<std::uint32_t>(old - from + at));
        }
      }
      if (s.Failed()) return (error_ = Refusal(i, "读取文件失败"), false);
      at += e.dataBytes;
      continue;
    }
    Mp4ChunkWalker walker(&file, e.audio);
    std::int64_t offset = 0, size = 0;
    while (walker.Next(&offset, &size)) {
      if (l_.large) {
        out_.Put64(at);
      } else {
        out_.Put32(static_cast<std::uint32_t>(at));
      }
      at += static_cast<std::uint64_t>(size);
    }
    if (!walker.Error().empty()) return (error_ = Refusal(i, walker.Error()), false);
  }
  return true;
}

bool Joiner::Copy(std::size_t i, FileReader* file, std::int64_t offset, std::int64_t size) {
  while (size > 0) {
    if (StopRequested()) return (stopped_ = true, false);
    const std::int64_t n = size > kCopyPiece ? kCopyPiece : size;
    if (!out_.Copy(file, offset, n)) {
      error_ = "复制" + EpisodeName(i) + "的音频失败：" + LastFileError();
      return false;
    }
    offset += n;
    size -= n;
    out_.StartWriteback();
    if (request_.progress) request_.progress(static_cast<std::int64_t>(out_.Written()), static_cast<std::int64_t>(total_));
  }
  return true;
}

bool Joiner::Run(std::uint64_t total, const ByteSet& head, const ByteSet& tail, std::uint64_t dataStart) {
  total_ = total;
  out_.Put(Ftyp());
  out_.Put(head);
  if (!Tables(dataStart)) return false;
  out_.Put(tail);
  const std::uint64_t mdatSize = (l_.large ? 16 : 8) + l_.dataBytes + l_.chapterBytes;
  if (l_.large) {
    out_.Put32(1);
    out_.Put(reinterpret_cast<const std::uint8_t*>("mdat"), 4);
    out_.Put64(mdatSize);
  } else {
    out_.Put32(static_cast<std::uint32_t>(mdatSize));
    out_.Put(reinterpret_cast<const std::uint8_t*>("mdat"), 4);
  }
  if (out_.Written() != dataStart) return (error_ = "内部错误：索引长度与计算的不符", false);
  out_.Flush();
  for (std::size_t i = 0; i < l_.episodes.size(); ++i) {
    FileReader file;
    if (!Open(i, &file)) return false;
    const Episode& e = l_.episodes[i];
    if (e.rangesKept) {
      for (const ByteRange& r : e.ranges) {
        if (!Copy(i, &file, r.offset, r.size)) return false;
      }
      continue;
    }
    Mp4ChunkWalker walker(&file, e.audio);
    // Chunks that follow each other in the episode are copied as one range.
    std::int64_t from = 0, length = 0, offset = 0, size = 0;
    while (walker.Next(&offset, &size)) {
      if (offset == from + length) {
        length += size;
        continue;
      }
      if (!Copy(i, &file, from, length)) return false;
      from = offset;
      length = size;
    }
    if (!walker.Error().empty()) return (error_ = Refusal(i, walker.Error()), false);
    if (!Copy(i, &file, from, length)) return false;
  }
  // The chapter samples: a 16-bit length, the UTF-8 title, an encd box saying UTF-8.
  static const std::uint8_t kEncd[12] = {0, 0, 0, 12, 'e', 'n', 'c', 'd', 0, 0, 1, 0};
  for (const std::string& t : l_.chapterTitles) {
    const std::uint8_t len[2] = {static_cast<std::uint8_t>(t.size() >> 8), static_cast<std::uint8_t>(t.size())};
    out_.Put(len, 2);
    out_.Put(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
    out_.Put(kEncd, sizeof kEncd);
  }
  out_.Flush();
  if (out_.Failed()) return false;
  if (out_.Written() != total) return (error_ = "内部错误：文件长度与计算的不符", false);
  if (request_.progress) request_.progress(static_cast<std::int64_t>(total), static_cast<std::int64_t>(total));
  return true;
}

}  // namespace

BookFileResult WriteBookFile(const BookFileRequest& request) {
  BookFileResult result;
  const std::size_t n = request.episodes.size();
  if (n == 0) {
    result.error = "无法合并：没有要合并的集";
    return result;
  }
  Layout l;
  l.episodes.resize(n);
  // Pass one: every episode read and checked, the book's sizes added up.
  for (std::size_t i = 0; i < n; ++i) {
    if (StopRequested()) {
      result.stopped = true;
      return result;
    }
    Episode& e = l.episodes[i];
    result.error = ReadEpisode(request.episodes[i], i, i == 0 ? nullptr : &l.episodes[0], &e);
    if (!result.error.empty()) return result;
    l.samples += e.audio.stsz.count;
    l.sttsEntries += e.audio.stts.count;
    l.stscEntries += e.audio.stsc.count;
    l.chunks += e.chunks;
    l.dataBytes += e.dataBytes;
    l.mediaDuration += e.duration;
  }
  if (l.samples > kMax32 || l.chunks > kMax32 || l.sttsEntries > kMax32 || l.stscEntries > kMax32) {
    result.error = "无法合并：这本书的样本太多，超出了一个 MP4 文件的索引";
    return result;
  }
  l.fixedSampleSize = l.episodes[0].audio.sampleSize;
  for (const Episode& e : l.episodes) {
    if (e.audio.sampleSize != l.fixedSampleSize) l.fixedSampleSize = 0;
  }
  // The edit: the first episode's priming skipped, the last one's padding cut.
  const Mp4Audio& first = l.episodes[0].audio;
  const Episode& last = l.episodes[n - 1];
  std::uint64_t lastTrim = 0;
  if (first.hasEdit && static_cast<std::uint64_t>(first.editMediaTime) < l.episodes[0].duration) {
    l.hasEdit = true;
    l.editMediaTime = static_cast<std::uint64_t>(first.editMediaTime);
    if (last.audio.hasEdit) {
      const std::uint64_t kept = static_cast<std::uint64_t>(last.audio.editMediaTime) +
                                 ToMedia(last.audio.editDuration, last.audio.movieTimescale, last.audio.timescale);
      if (kept < last.duration) lastTrim = last.duration - kept;
      if (n == 1 && lastTrim + l.editMediaTime >= last.duration) lastTrim = 0;
    }
  }
  l.movieDuration = l.mediaDuration - l.editMediaTime - lastTrim;
  // Chapters start at each episode's first sample, as the edited audio plays it.
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t d = l.episodes[i].duration;
    if (i == 0) d -= l.editMediaTime;
    if (i == n - 1) d = d > lastTrim ? d - lastTrim : 0;
    l.chapterDurations.push_back(d);
    l.chapterTitles.push_back(Utf8(EpisodeName(i)));
    l.chapterBytes += 2 + l.chapterTitles.back().size() + 12;
  }
  l.title = Utf8(request.title);
  l.address = Utf8(request.address);

  // The sizes, with 32-bit offsets first; past 4 GiB, 64-bit ones.
  ByteSet head, tail;
  std::uint64_t total = 0, dataStart = 0;
  for (int round = 0; round < 2; ++round) {
    tail = MoovTail(l, 0);
    const std::uint64_t tables = TablesSize(l);
    head = MoovHead(l, tables, tail.size());
    const std::uint64_t moov = head.size() + tables + tail.size();
    if (moov > kMax32) {
      result.error = "无法合并：这本书的索引超过 4 GiB";
      return result;
    }
    dataStart = Ftyp().size() + moov + (l.large ? 16 : 8);
    total = dataStart + l.dataBytes + l.chapterBytes;
    if (total <= kMax32 || l.large) break;
    l.large = true;
  }
  tail = MoovTail(l, dataStart + l.dataBytes);

  const Text folder = FolderOf(request.outputPath);
  const std::int64_t free = FreeDiskSpace(folder);
  if (free >= 0 && static_cast<std::uint64_t>(free) < total) {
    result.error = "磁盘空间不足：书文件需要 " + std::to_string(total / 1048576 + 1) + " MB，只剩 " +
                   std::to_string(free / 1048576) + " MB";
    return result;
  }
  if (StopRequested()) {
    result.stopped = true;
    return result;
  }
  FileWriter writer;
  const Text part = request.outputPath + ".part";
  if (!writer.Open(part)) {
    result.error = writer.HeldElsewhere() ? "无法写入 " + part + "：另一个程序正在写它"
                                          : "无法写入 " + part + "：" + LastFileError();
    return result;
  }
  Joiner joiner(request, &l, &writer);
  if (!joiner.Run(total, head, tail, dataStart)) {
    const Text reason = LastFileError();
    writer.Discard();
    if (joiner.stopped()) {
      result.stopped = true;
    } else {
      result.error = joiner.error().empty() ? "写入 " + part + " 失败：" + reason : joiner.error();
    }
    return result;
  }
  if (!writer.CommitAs(request.outputPath)) {
    result.error = "写入 " + request.outputPath + " 失败：" + LastFileError();
    return result;
  }
  result.written = true;
  return result;
}

}  // namespace kestrin
