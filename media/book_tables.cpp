/*
 * Writes the book's four audio sample tables, each box header from the same size function the
 * layout sums, so the room set aside and the bytes written agree. Each writer opens every episode
 * in turn. It either copies that episode's table as it stands or, for a trimmed episode, rebuilds
 * the entries of the kept samples [firstSample, endSample). A failure stops the write with a
 * refusal that names the episode.
 */
#include "media/book_tables.h"

#include "host/files.h"
#include "media/mp4_box.h"

namespace kestrin {
namespace {

// A full box's header and entry count; `size` is the table's own size function's.
void TableHeader(BookOutput* out, std::uint64_t size, const char* type) {
  out->Put32(static_cast<std::uint32_t>(size));
  out->Put(reinterpret_cast<const std::uint8_t*>(type), 4);
  out->Put32(0);  // version 0, no flags
}

bool Open(const BookLayout& l, std::size_t i, FileReader* file, Text* error) {
  if (file->Open(l.episodes[i].path)) return true;
  *error = Refusal(i, "无法打开文件（" + LastFileError() + "）");
  return false;
}

// A table whose entries the book keeps as they are, copied by the system.
bool Verbatim(std::size_t i, FileReader* file, const Mp4Table& table, std::size_t entrySize, BookOutput* out,
              Text* error) {
  if (out->Copy(file, table.offset, static_cast<std::int64_t>(table.count) * static_cast<std::int64_t>(entrySize))) {
    return true;
  }
  *error = Refusal(i, "读取文件失败（" + LastFileError() + "）");
  return false;
}

// Header, version and flags, and entry count take 16 bytes, so 1000 entries make 8016.
std::uint64_t SttsSize(const BookLayout& l) { return 16 + 8 * l.sttsEntries; }

// Every episode's entries as they are.
bool WriteStts(const BookLayout& l, BookOutput* out, Text* error) {
  TableHeader(out, SttsSize(l), "stts");
  out->Put32(static_cast<std::uint32_t>(l.sttsEntries));
  for (std::size_t i = 0; i < l.episodes.size(); ++i) {
    FileReader file;
    if (!Open(l, i, &file, error)) return false;
    const BookEpisode& e = l.episodes[i];
    // An untrimmed episode's entries hold only counts and durations, nothing tied to its place in
    // the book, so they are copied unchanged.
    if (!e.Trimmed()) {
      if (!Verbatim(i, &file, e.audio.stts, 8, out, error)) return false;
      continue;
    }
    // Entries that straddle the cut come out with their counts clipped to the kept samples.
    const bool read = EachKeptStts(&file, e, [&](std::uint32_t count, std::uint32_t delta) {
      out->Put32(count);
      out->Put32(delta);
    });
    if (!read) return (*error = Refusal(i, "读取文件失败"), false);
  }
  return true;
}

std::uint64_t StscSize(const BookLayout& l) { return 16 + 12 * l.stscEntries; }

// Chunk numbers moved past the earlier episodes' chunks, one sample description.
bool WriteStsc(const BookLayout& l, BookOutput* out, Text* error) {
  TableHeader(out, StscSize(l), "stsc");
  out->Put32(static_cast<std::uint32_t>(l.stscEntries));
  // Chunk numbers in stsc count from 1 within each file, so each episode's are shifted by the
  // chunks of the episodes before it. After episodes of 40 and 25 chunks, the third episode's
  // chunk 1 becomes 66.
  std::uint32_t chunkBase = 0;
  for (std::size_t i = 0; i < l.episodes.size(); ++i) {
    FileReader file;
    if (!Open(l, i, &file, error)) return false;
    const BookEpisode& e = l.episodes[i];
    if (e.Trimmed()) {
      // Written anew from the kept chunks: an entry where the samples a chunk changes.
      Mp4ChunkWalker walker(&file, e.audio);
      walker.Keep(e.firstSample, e.endSample);
      std::uint32_t chunk = 0, last = 0;
      std::int64_t offset = 0, size = 0;
      while (walker.Next(&offset, &size)) {
        // An entry is written for the first kept chunk and then only where the samples per chunk
        // differ from the chunk before, the run form stsc stores.
        if (++chunk == 1 || walker.Samples() != last) {
          out->Put32(chunkBase + chunk);
          out->Put32(walker.Samples());
          out->Put32(1);
        }
        last = walker.Samples();
      }
      if (!walker.Error().empty()) return (*error = Refusal(i, walker.Error()), false);
      chunkBase += e.chunks;
      continue;
    }
    Mp4TableStream s(&file, e.audio.stsc, 12);
    while (const std::uint8_t* e = s.Next()) {
      out->Put32(Be32(e) + chunkBase);
      out->Put32(Be32(e + 4));
      out->Put32(1);
    }
    if (s.Failed()) return (*error = Refusal(i, "读取文件失败"), false);
    chunkBase += l.episodes[i].chunks;
  }
  return true;
}

// With a fixed size the box is the 20-byte header and size fields alone; otherwise each sample
// adds 4, so 50000 samples make 200020 bytes.
std::uint64_t StszSize(const BookLayout& l) { return 20 + (l.fixedSampleSize ? 0 : 4 * l.samples); }

bool WriteStsz(const BookLayout& l, BookOutput* out, Text* error) {
  TableHeader(out, StszSize(l), "stsz");
  out->Put32(l.fixedSampleSize);
  out->Put32(static_cast<std::uint32_t>(l.samples));
  // When one size fits the whole book, no entries follow and the loop does not run.
  for (std::size_t i = 0; i < l.episodes.size() && l.fixedSampleSize == 0; ++i) {
    const BookEpisode& e = l.episodes[i];
    const Mp4Audio& a = e.audio;
    // An episode that has one fixed size of its own still needs an entry per kept sample, because
    // the book as a whole has no single size.
    if (a.sampleSize != 0) {
      for (std::uint32_t k = e.firstSample; k < e.endSample; ++k) out->Put32(a.sampleSize);
      continue;
    }
    FileReader file;
    if (!Open(l, i, &file, error)) return false;
    // The kept samples' sizes lie one after another.
    const Mp4Table kept{a.stsz.offset + 4 * static_cast<std::int64_t>(e.firstSample), e.endSample - e.firstSample};
    if (!Verbatim(i, &file, kept, 4, out, error)) return false;
  }
  return true;
}

// large sets both the entry width here and the box type below, so the size matches what put
// writes.
std::uint64_t ChunkOffsetsSize(const BookLayout& l) { return 16 + (l.large ? 8 : 4) * l.chunks; }

// Where each chunk lies in the book: each episode's chunks in order from
// where its audio starts.
bool WriteChunkOffsets(const BookLayout& l, BookOutput* out, Text* error) {
  TableHeader(out, ChunkOffsetsSize(l), l.large ? "co64" : "stco");
  out->Put32(static_cast<std::uint32_t>(l.chunks));
  const auto put = [&](std::uint64_t at) {
    if (l.large) {
      out->Put64(at);
    } else {
      out->Put32(static_cast<std::uint32_t>(at));
    }
  };
  for (std::size_t i = 0; i < l.episodes.size(); ++i) {
    const BookEpisode& e = l.episodes[i];
    std::uint64_t at = e.bookOffset;
    FileReader file;
    if (!Open(l, i, &file, error)) return false;
    // With one range and nothing trimmed, each chunk keeps its distance from the range's start. A
    // range at 4096 with a chunk at 10000 and bookOffset 2000000 gives 2005904.
    if (e.ranges.size() == 1 && !e.Trimmed()) {
      // One range: every chunk moves by the same distance.
      const std::uint64_t from = static_cast<std::uint64_t>(e.ranges[0].offset);
      Mp4TableStream s(&file, e.audio.chunkOffsets, e.audio.co64 ? 8 : 4);
      while (const std::uint8_t* entry = s.Next()) put((e.audio.co64 ? Be64(entry) : Be32(entry)) - from + at);
      if (s.Failed()) return (*error = Refusal(i, "读取文件失败"), false);
      continue;
    }
    // Otherwise the chunks are walked and laid end to end from bookOffset, the same order in which
    // AudioCopy writes them, so each offset is bookOffset plus the sizes of the chunks before it.
    Mp4ChunkWalker walker(&file, e.audio);
    if (e.Trimmed()) walker.Keep(e.firstSample, e.endSample);
    std::int64_t offset = 0, size = 0;
    while (walker.Next(&offset, &size)) {
      put(at);
      at += static_cast<std::uint64_t>(size);
    }
    if (!walker.Error().empty()) return (*error = Refusal(i, walker.Error()), false);
  }
  return true;
}

}  // namespace

// This order is the order in the file, and both BookTablesSize and WriteBookTables walk it.
const BookTable kBookTables[4] = {
    {SttsSize, WriteStts},
    {StscSize, WriteStsc},
    {StszSize, WriteStsz},
    {ChunkOffsetsSize, WriteChunkOffsets},
};

std::uint64_t BookTablesSize(const BookLayout& l) {
  std::uint64_t size = 0;
  for (const BookTable& t : kBookTables) size += t.size(l);
  return size;
}

// Stops at the first table that fails; what was already put stays in out.
bool WriteBookTables(const BookLayout& l, BookOutput* out, Text* error) {
  for (const BookTable& t : kBookTables) {
    if (!t.write(l, out, error)) return false;
  }
  return true;
}

}  // namespace kestrin
