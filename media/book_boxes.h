// The book file's boxes, one function each, written into a BoxBuilder. The
// audio track's four sample tables are streamed from the episodes
// (book_tables.h): Moov leaves a hole of their size where they go.
//
//   ftyp                                    Ftyp
//   moov                                    Moov
//     mvhd                                  Mvhd
//     trak  the audio                       AudioTrak
//       tkhd, edts/elst, tref/chap          Tkhd, Edts + Elst, Tref
//       mdia/mdhd, hdlr, minf/smhd, dinf    Mdia, Mdhd, Hdlr, Smhd, Dinf
//       stbl/stsd, then the streamed tables Stbl, Stsd (stts … co64: book_tables.h)
//     trak  the chapters                    ChapterTrak
//       tkhd, mdia/mdhd, hdlr, minf/gmhd,   Gmhd, TextSampleEntry,
//       dinf, stbl/stsd/text, stts, stsc,   ChapterStts, ChapterStsc,
//       stsz, stco or co64                  ChapterStsz, ChapterOffsets
//     udta/meta/hdlr, ilst, chpl            Udta, Meta, Ilst, Chpl
//     uuid  what the book was made of       BookRecordBox (book_grow.h reads it)
//   free  room for the index to grow        (book_grow.cpp)
//   mdat  the audio, then chapter titles    (book_file.cpp)
#pragma once

#include <cstdint>

#include "media/book_layout.h"
#include "media/mp4_box.h"

namespace kestrin {

void Ftyp(BoxBuilder* b);
// moov, with a hole of `tablesSize` bytes for the audio's streamed tables;
// `record`: the book record box closes it (see BookRecordBox).
void Moov(BoxBuilder* b, const BookLayout& l, std::uint64_t tablesSize, bool record);

void Mvhd(BoxBuilder* b, std::uint32_t timescale, std::uint64_t duration);
void Tkhd(BoxBuilder* b, std::uint32_t flags, std::uint32_t id, std::uint64_t duration, bool audio);
void Edts(BoxBuilder* b, std::uint64_t segment, std::uint64_t mediaTime);
void Elst(BoxBuilder* b, std::uint64_t segment, std::uint64_t mediaTime);
void Tref(BoxBuilder* b, std::uint32_t chapterTrack);
void Mdhd(BoxBuilder* b, std::uint32_t timescale, std::uint64_t duration);
void Hdlr(BoxBuilder* b, const char* type, const char* name);
void Smhd(BoxBuilder* b);
void Dinf(BoxBuilder* b);
void Stsd(BoxBuilder* b, const ByteSet& sampleEntry);
void AudioTrak(BoxBuilder* b, const BookLayout& l, std::uint64_t tablesSize);
void ChapterTrak(BoxBuilder* b, const BookLayout& l);
void Gmhd(BoxBuilder* b);
void TextSampleEntry(BoxBuilder* b);
void ChapterStts(BoxBuilder* b, const BookLayout& l);
void ChapterStsc(BoxBuilder* b, const BookLayout& l);
void ChapterStsz(BoxBuilder* b, const BookLayout& l);
void ChapterOffsets(BoxBuilder* b, const BookLayout& l);
void Udta(BoxBuilder* b, const BookLayout& l);
void Meta(BoxBuilder* b, const BookLayout& l);
void Ilst(BoxBuilder* b, const BookLayout& l);
void Chpl(BoxBuilder* b, const BookLayout& l);

// The chapter samples in the mdat: per chapter a 16-bit length, the UTF-8
// title and an encd box saying UTF-8.
ByteSet ChapterSamples(const BookLayout& l);

// Kestrin's own box at the end of moov: a uuid box recording the room for
// the index, the file's end, where the chapter samples lie and, per episode,
// its file's length, fingerprint and where its audio lies in the book, so
// that a later run can append to the book without reading it again, and the
// intro and outro left out of every episode. Padded
// so that the whole moov is a multiple of 8 bytes long: every box of the room
// then starts 8-aligned and its 4-byte fields never straddle a disk sector.
// `before`: the moov bytes before it.
void BookRecordBox(BoxBuilder* b, const BookLayout& l, std::uint64_t before);
extern const std::uint8_t kBookRecordUuid[16];

struct BookRecord {
  std::uint64_t roomStart = 0, roomSize = 0, fileEnd = 0, chaptersOffset = 0;
  std::uint64_t metaHash = 0;  // BookMetaHash
  BookTrim trim;               // the intro and outro left out (version 1; none in version 0)
  struct Episode {
    std::uint64_t fileSize = 0, fingerprint = 0, bookOffset = 0;
  };
  std::vector<Episode> episodes;
};
// The title, address and tool version the metadata holds, hashed: an index
// with nothing new to say is not written again.
std::uint64_t BookMetaHash(const BookLayout& l);
// The record from a uuid box's body after its 16-byte uuid; false when it is not one.
bool ParseBookRecord(const std::uint8_t* body, std::size_t size, BookRecord* record);

}  // namespace kestrin
