#include "media/book_boxes.h"

#include <cstring>

#include "host/text_encoding.h"
#include "kestrin_build.h"

namespace kestrin {
namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

// The movie's clock (mvhd, tkhd, the edit's length) counts milliseconds, as
// most writers' does: mutagen divides Nero chapter starts by it as though it
// were 1000, and on any other clock puts every chapter at a wrong time.
constexpr std::uint32_t kMovieTimescale = 1000;

// A duration on the audio's clock, on the movie's: rounded up, so that the
// edit never ends before the last sample does.
std::uint64_t OnMovieClock(std::uint64_t d, std::uint32_t timescale) {
  return d / timescale * kMovieTimescale +
         (d % timescale * kMovieTimescale + timescale - 1) / timescale;
}

// A Nero chapter title's length is one byte, which AntennaPod reads signed:
// 127 bytes at most, cut where a UTF-8 character starts.
std::size_t NeroTitleLength(const std::string& t) {
  if (t.size() <= 127) return t.size();
  std::size_t len = 127;
  while (len > 0 && (static_cast<unsigned char>(t[len]) & 0xC0) == 0x80) --len;
  return len;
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

}  // namespace

const std::uint8_t kBookRecordUuid[16] = {0x8a, 0xcb, 0x63, 0x90, 0x79, 0xca, 0x47, 0xc7,
                                          0xae, 0x84, 0xb5, 0xfb, 0x91, 0x5e, 0x41, 0xdf};

// An audiobook by its brand.
void Ftyp(BoxBuilder* b) {
  b->Begin("ftyp");
  b->Type("M4B ");
  b->U32(0);
  b->Type("M4B ");
  b->Type("M4A ");
  b->Type("mp42");
  b->Type("isom");
  b->End();
}

void Moov(BoxBuilder* b, const BookLayout& l, std::uint64_t tablesSize, bool record) {
  const std::uint64_t start = b->Size();
  b->Begin("moov");
  Mvhd(b, kMovieTimescale, OnMovieClock(l.movieDuration, l.episodes[0].audio.timescale));
  AudioTrak(b, l, tablesSize);
  ChapterTrak(b, l);
  Udta(b, l);
  if (record) BookRecordBox(b, l, b->Size() - start);
  b->End();
}

void Mvhd(BoxBuilder* b, std::uint32_t timescale, std::uint64_t duration) {
  const bool v1 = duration > kMax32;
  b->BeginFull("mvhd", v1 ? 1 : 0, 0);
  b->U32or64(v1, 0);  // created
  b->U32or64(v1, 0);  // modified
  b->U32(timescale);
  b->U32or64(v1, duration);
  b->U32(0x00010000);  // rate 1.0
  b->U16(0x0100);      // volume 1.0
  b->Zeros(10);
  b->Matrix();
  b->Zeros(24);
  b->U32(3);  // next track id
  b->End();
}

void Tkhd(BoxBuilder* b, std::uint32_t flags, std::uint32_t id, std::uint64_t duration, bool audio) {
  const bool v1 = duration > kMax32;
  b->BeginFull("tkhd", v1 ? 1 : 0, flags);
  b->U32or64(v1, 0);
  b->U32or64(v1, 0);
  b->U32(id);
  b->U32(0);
  b->U32or64(v1, duration);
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

void Edts(BoxBuilder* b, std::uint64_t segment, std::uint64_t mediaTime) {
  b->Begin("edts");
  Elst(b, segment, mediaTime);
  b->End();
}

void Elst(BoxBuilder* b, std::uint64_t segment, std::uint64_t mediaTime) {
  const bool v1 = segment > kMax32 || mediaTime > 0x7FFFFFFF;
  b->BeginFull("elst", v1 ? 1 : 0, 0);
  b->U32(1);
  b->U32or64(v1, segment);
  b->U32or64(v1, mediaTime);
  b->U32(0x00010000);  // rate 1
  b->End();
}

void Tref(BoxBuilder* b, std::uint32_t chapterTrack) {
  b->Begin("tref");
  b->Begin("chap");
  b->U32(chapterTrack);
  b->End();
  b->End();
}

void Mdhd(BoxBuilder* b, std::uint32_t timescale, std::uint64_t duration) {
  const bool v1 = duration > kMax32;
  b->BeginFull("mdhd", v1 ? 1 : 0, 0);
  b->U32or64(v1, 0);
  b->U32or64(v1, 0);
  b->U32(timescale);
  b->U32or64(v1, duration);
  b->U16(0x55C4);  // "und"
  b->U16(0);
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

void Smhd(BoxBuilder* b) {
  b->BeginFull("smhd", 0, 0);
  b->U32(0);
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

void Stsd(BoxBuilder* b, const ByteSet& sampleEntry) {
  b->BeginFull("stsd", 0, 0);
  b->U32(1);
  b->Bytes(sampleEntry);
  b->End();
}

void AudioTrak(BoxBuilder* b, const BookLayout& l, std::uint64_t tablesSize) {
  const std::uint64_t duration = OnMovieClock(l.movieDuration, l.episodes[0].audio.timescale);
  b->Begin("trak");
  Tkhd(b, 0x3, 1, duration, true);  // enabled, in the movie
  // The first episode's priming samples stay skipped; later episodes' stay
  // in the stream (under two AAC frames a chapter), as one edit that every
  // player reads alike.
  if (l.hasEdit) Edts(b, duration, l.editMediaTime);
  Tref(b, 2);  // the chapter track
  b->Begin("mdia");
  Mdhd(b, l.episodes[0].audio.timescale, l.mediaDuration);
  Hdlr(b, "soun", "SoundHandler");
  b->Begin("minf");
  Smhd(b);
  Dinf(b);
  b->Begin("stbl");
  Stsd(b, l.episodes[0].audio.sampleEntry);
  b->Hole(tablesSize);  // stts, stsc, stsz, stco or co64
  b->End();  // stbl
  b->End();  // minf
  b->End();  // mdia
  b->End();  // trak
}

void ChapterTrak(BoxBuilder* b, const BookLayout& l) {
  const std::uint32_t timescale = l.episodes[0].audio.timescale;
  b->Begin("trak");
  // In the movie, not enabled: not shown as text.
  Tkhd(b, 0x2, 2, OnMovieClock(l.movieDuration, timescale), false);
  b->Begin("mdia");
  std::uint64_t total = 0;
  for (std::uint64_t d : l.chapterDurations) total += d;
  Mdhd(b, timescale, total);
  Hdlr(b, "text", "ChapterHandler");
  b->Begin("minf");
  Gmhd(b);
  Dinf(b);
  b->Begin("stbl");
  b->BeginFull("stsd", 0, 0);
  b->U32(1);
  TextSampleEntry(b);
  b->End();
  ChapterStts(b, l);
  ChapterStsc(b, l);
  ChapterStsz(b, l);
  ChapterOffsets(b, l);
  b->End();  // stbl
  b->End();  // minf
  b->End();  // mdia
  b->End();  // trak
}

void Gmhd(BoxBuilder* b) {
  b->Begin("gmhd");
  b->BeginFull("gmin", 0, 0);
  b->U16(0x40);  // graphics mode: copy
  b->U16(0x8000);
  b->U16(0x8000);
  b->U16(0x8000);
  b->U16(0);
  b->U16(0);
  b->End();
  b->Begin("text");
  b->Matrix();
  b->End();
  b->End();
}

// A QuickTime text sample description.
void TextSampleEntry(BoxBuilder* b) {
  b->Begin("text");
  b->Zeros(6);
  b->U16(1);    // data reference
  b->U32(0);    // display flags
  b->U32(0);    // justification
  b->Zeros(6);  // background colour
  b->Zeros(8);  // text box
  b->Zeros(8);
  b->U16(0);  // font number
  b->U16(0);  // font face
  b->U8(0);
  b->U16(0);
  b->Zeros(6);  // foreground colour
  b->U8(0);     // font name, empty
  b->End();
}

void ChapterStts(BoxBuilder* b, const BookLayout& l) {
  b->BeginFull("stts", 0, 0);
  b->U32(static_cast<std::uint32_t>(l.chapterDurations.size()));
  for (std::uint64_t d : l.chapterDurations) {
    b->U32(1);
    b->U32(static_cast<std::uint32_t>(d > kMax32 ? kMax32 : d));
  }
  b->End();
}

void ChapterStsc(BoxBuilder* b, const BookLayout& l) {
  b->BeginFull("stsc", 0, 0);
  b->U32(1);
  b->U32(1);
  b->U32(static_cast<std::uint32_t>(l.chapterTitles.size()));  // every chapter in one chunk
  b->U32(1);
  b->End();
}

void ChapterStsz(BoxBuilder* b, const BookLayout& l) {
  b->BeginFull("stsz", 0, 0);
  b->U32(0);
  b->U32(static_cast<std::uint32_t>(l.chapterTitles.size()));
  for (const std::string& t : l.chapterTitles) b->U32(static_cast<std::uint32_t>(2 + t.size() + 12));
  b->End();
}

void ChapterOffsets(BoxBuilder* b, const BookLayout& l) {
  b->BeginFull(l.large ? "co64" : "stco", 0, 0);
  b->U32(1);
  b->U32or64(l.large, l.chaptersOffset);
  b->End();
}

void Udta(BoxBuilder* b, const BookLayout& l) {
  b->Begin("udta");
  Meta(b, l);
  Chpl(b, l);
  b->End();
}

void Meta(BoxBuilder* b, const BookLayout& l) {
  b->BeginFull("meta", 0, 0);
  b->BeginFull("hdlr", 0, 0);
  b->U32(0);
  b->Type("mdir");
  b->Type("appl");
  b->Zeros(8);
  b->U8(0);
  b->End();
  Ilst(b, l);
  b->End();
}

void Ilst(BoxBuilder* b, const BookLayout& l) {
  b->Begin("ilst");
  DataItem(b, "\xA9nam", l.title);
  DataItem(b, "\xA9" "alb", l.title);
  std::string genre;
  TextToUtf8("有声书", &genre);
  DataItem(b, "\xA9gen", genre);
  DataItem(b, "\xA9too", std::string("Kestrin ") + KESTRIN_VERSION);
  if (!l.address.empty()) DataItem(b, "\xA9" "cmt", l.address);
  b->Begin("stik");
  b->Begin("data");
  b->U32(21);  // a signed integer
  b->U32(0);
  b->U8(2);  // audiobook
  b->End();
  b->End();
  b->End();
}

// Readers take the head of a Nero list two ways: FFmpeg, mutagen and VLC skip
// four reserved bytes and read a one-byte count, AntennaPod skips one and
// reads a 32-bit count. One reserved byte and a 32-bit count are the same
// bytes as the first way up to 255 chapters. Past that the one-byte readers
// get the count's low byte and read the first n mod 256 chapters, each of
// them right (FFmpeg then takes all n from the chapter track), and the 32-bit
// readers read every chapter.
void Chpl(BoxBuilder* b, const BookLayout& l) {
  const std::uint32_t timescale = l.episodes[0].audio.timescale;
  const std::size_t n = l.chapterTitles.size();
  b->BeginFull("chpl", 1, 0);
  b->U8(0);
  b->U32(static_cast<std::uint32_t>(n));
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // 100 ns units.
    b->U64(start / timescale * 10000000 + start % timescale * 10000000 / timescale);
    start += l.chapterDurations[i];
    const std::string& t = l.chapterTitles[i];
    const std::size_t len = NeroTitleLength(t);
    b->U8(static_cast<std::uint8_t>(len));
    b->Bytes(t.data(), len);
  }
  b->End();
}

ByteSet ChapterSamples(const BookLayout& l) {
  static const std::uint8_t kEncd[12] = {0, 0, 0, 12, 'e', 'n', 'c', 'd', 0, 0, 1, 0};
  BoxBuilder b;
  for (const std::string& t : l.chapterTitles) {
    b.U16(static_cast<std::uint16_t>(t.size()));
    b.Bytes(t);
    b.Bytes(kEncd, sizeof kEncd);
  }
  return b.Out();
}

void BookRecordBox(BoxBuilder* b, const BookLayout& l, std::uint64_t before) {
  b->Begin("uuid");
  b->Bytes(kBookRecordUuid, sizeof kBookRecordUuid);
  b->U32(1 << 24);  // version 1 (the intro and outro), no flags
  b->U64(l.roomStart);
  b->U64(l.roomSize);
  b->U64(l.fileEnd);
  b->U64(l.chaptersOffset);
  b->U64(BookMetaHash(l));
  b->U32(l.trim.introMs);
  b->U32(l.trim.outroMs);
  b->U32(static_cast<std::uint32_t>(l.episodes.size()));
  for (const BookEpisode& e : l.episodes) {
    b->U64(static_cast<std::uint64_t>(e.audio.fileSize));
    b->U64(e.fingerprint);
    b->U64(e.bookOffset);
  }
  const std::uint64_t size = before + 8 + 16 + 4 + 40 + 8 + 4 + 24 * l.episodes.size();
  b->Zeros(static_cast<std::size_t>((8 - size % 8) % 8));
  b->End();
}

std::uint64_t BookMetaHash(const BookLayout& l) {
  const std::string meta = l.title + '\0' + l.address + '\0' + KESTRIN_VERSION;
  std::uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
  for (unsigned char c : meta) hash = (hash ^ c) * 0x100000001B3ull;
  return hash;
}

bool ParseBookRecord(const std::uint8_t* body, std::size_t size, BookRecord* record) {
  // Version 0 (before the intro and outro): nothing left out.
  if (size < 4 || (Be32(body) != 0 && Be32(body) != 1u << 24)) return false;
  const bool v1 = Be32(body) != 0;
  const std::size_t kHead = 4 + 40 + (v1 ? 8 : 0) + 4;
  if (size < kHead) return false;
  record->roomStart = Be64(body + 4);
  record->roomSize = Be64(body + 12);
  record->fileEnd = Be64(body + 20);
  record->chaptersOffset = Be64(body + 28);
  record->metaHash = Be64(body + 36);
  record->trim = BookTrim();
  if (v1) record->trim = {Be32(body + 44), Be32(body + 48)};
  const std::uint32_t count = Be32(body + kHead - 4);
  if (count > (size - kHead) / 24) return false;
  record->episodes.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = body + kHead + 24 * i;
    record->episodes[i] = {Be64(e), Be64(e + 8), Be64(e + 16)};
  }
  return true;
}

}  // namespace kestrin
