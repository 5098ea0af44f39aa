#include "media/book_grow.h"

#include <cstring>
#include <string>

#include "host/files.h"
#include "host/stop_signal.h"
#include "media/book_boxes.h"
#include "media/book_output.h"
#include "media/book_write.h"
#include "media/mp4_box.h"

namespace kestrin {
namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// A record longer than this is not one of ours (12 KB for 500 episodes).
constexpr std::uint64_t kMaxRecord = 16 * 1024 * 1024;

// The book file as the last run left it.
struct GrowableBook {
  BookRecord record;
  std::uint64_t indexAt = 0, indexSize = 0;  // the first moov: the one readers take
  std::vector<std::uint64_t> otherIndexes;   // a second moov a killed run left in the room
};

// Each write, flush and cut of the book, counted for the tests' hook.
class Steps {
 public:
  Steps(FileEditor* file, const std::function<void(int)>& hook) : file_(file), hook_(hook) {}
  void Next() {
    if (hook_) hook_(++count_);
  }
  bool WriteAt(std::uint64_t at, const std::uint8_t* data, std::size_t size) {
    Next();
    return file_->WriteAt(static_cast<std::int64_t>(at), data, size);
  }
  bool Type(std::uint64_t box, const char* type) {
    return WriteAt(box + 4, reinterpret_cast<const std::uint8_t*>(type), 4);
  }
  bool Size(std::uint64_t box, std::uint64_t size) {
    std::uint8_t b[4];
    PutBe32(b, static_cast<std::uint32_t>(size));
    return WriteAt(box, b, 4);
  }
  bool Sync() {
    Next();
    return file_->Sync();
  }
  bool Truncate(std::uint64_t size) {
    Next();
    return file_->Truncate(static_cast<std::int64_t>(size));
  }

 private:
  FileEditor* file_;
  const std::function<void(int)>& hook_;
  int count_ = 0;
};

// A 32-bit box header at `at`, inside [at, limit).
bool ReadHeader(FileEditor* f, std::uint64_t at, std::uint64_t limit, Mp4BoxHeader* h) {
  std::uint8_t b[8];
  if (limit < at + 8 || !f->ReadAt(static_cast<std::int64_t>(at), b, 8)) return false;
  return DecodeBoxHeader(b, 8, h) == HeaderRead::kDone && !h->toEnd && h->size <= limit - at;
}

// The record at the end of the moov at `at`.
bool ReadRecord(FileEditor* f, std::uint64_t at, std::uint64_t size, BookRecord* record) {
  Mp4BoxHeader h;
  for (std::uint64_t child = at + 8; child < at + size; child += h.size) {
    if (!ReadHeader(f, child, at + size, &h)) return false;
    if (!h.Is("uuid") || child + h.size != at + size) continue;
    if (h.size < 24 || h.size > kMaxRecord) return false;
    ByteSet body(static_cast<std::size_t>(h.size - 8));
    if (!f->ReadAt(static_cast<std::int64_t>(child + 8), body.data(), body.size())) return false;
    if (std::memcmp(body.data(), kBookRecordUuid, 16) != 0) return false;
    return ParseBookRecord(body.data() + 16, body.size() - 16, record);
  }
  return false;
}

// Whether the file is a book this program wrote, and where its parts lie:
// ftyp, the room of free and moov boxes the record names, then mdat boxes up
// to the record's end of the file.
bool ReadGrowableBook(FileEditor* f, GrowableBook* book) {
  const std::uint64_t fileSize = static_cast<std::uint64_t>(f->Size());
  Mp4BoxHeader h;
  if (!ReadHeader(f, 0, fileSize, &h) || !h.Is("ftyp")) return false;
  const std::uint64_t roomStart = h.size;
  std::uint64_t at = roomStart;
  for (;; at += h.size) {
    if (!ReadHeader(f, at, fileSize, &h)) return false;
    if (h.Is("moov")) break;
    if (!h.Is("free")) return false;
  }
  book->indexAt = at;
  book->indexSize = h.size;
  BookRecord& r = book->record;
  if (!ReadRecord(f, at, h.size, &r)) return false;
  // A room past 4 GiB would need free boxes of 64-bit sizes: never one of ours.
  if (r.roomStart != roomStart || r.roomSize % 8 != 0 || r.roomSize > kMax32 || r.episodes.empty() ||
      r.fileEnd > fileSize || r.roomStart + r.roomSize > r.fileEnd) {
    return false;
  }
  const std::uint64_t roomEnd = r.roomStart + r.roomSize;
  // The index at one end of the room, nothing but free and moov boxes in it.
  if (book->indexAt != roomStart && book->indexAt + book->indexSize != roomEnd) return false;
  for (at = roomStart; at < roomEnd; at += h.size) {
    if (!ReadHeader(f, at, roomEnd, &h) || (!h.Is("free") && !h.Is("moov"))) return false;
    if (h.Is("moov") && at != book->indexAt) book->otherIndexes.push_back(at);
  }
  if (at != roomEnd) return false;
  // mdat boxes up to the end of the file the index knows.
  for (at = roomEnd; at < r.fileEnd; at += h.size) {
    std::uint8_t b[16];
    if (r.fileEnd < at + 16 || !f->ReadAt(static_cast<std::int64_t>(at), b, 16)) return false;
    if (DecodeBoxHeader(b, 16, &h) != HeaderRead::kDone || h.toEnd || !h.Is("mdat") || h.size > r.fileEnd - at) {
      return false;
    }
  }
  if (at != r.fileEnd) return false;
  for (const BookRecord::Episode& e : r.episodes) {
    if (e.bookOffset < roomEnd || e.bookOffset > r.fileEnd) return false;
  }
  return true;
}

// Finishes or undoes what a killed run left: the moov readers take stays, a
// second one becomes free, bytes past the end its record names go, and the
// rest of the room is one free box again.
bool Repair(Steps* steps, FileEditor* f, const GrowableBook& book) {
  const BookRecord& r = book.record;
  for (std::uint64_t other : book.otherIndexes) {
    if (!steps->Type(other, "free") || !steps->Sync()) return false;
  }
  if (static_cast<std::uint64_t>(f->Size()) > r.fileEnd) {
    if (!steps->Truncate(r.fileEnd) || !steps->Sync()) return false;
  }
  const std::uint64_t free = r.roomSize - book.indexSize;
  if (free == 0) return true;
  const std::uint64_t freeAt = book.indexAt == r.roomStart ? r.roomStart + book.indexSize : r.roomStart;
  std::uint8_t b[4];
  if (!f->ReadAt(static_cast<std::int64_t>(freeAt), b, 4)) return false;
  if (Be32(b) == free) return true;
  return steps->Size(freeAt, free) && steps->Sync();
}

}  // namespace

std::uint64_t RoomFor(std::uint64_t indexSize) {
  std::uint64_t gap = indexSize + indexSize / 2;
  if (gap < 64 * 1024) gap = 64 * 1024;
  return (indexSize + gap + 7) / 8 * 8;
}

ByteSet FreeBoxHeader(std::uint64_t size) {
  ByteSet b(8);
  PutBe32(b.data(), static_cast<std::uint32_t>(size));
  std::memcpy(b.data() + 4, "free", 4);
  return b;
}

GrowOutcome GrowBook(const BookFileRequest& request, BookLayout* layout, BookFileResult* result) {
  BookLayout& l = *layout;
  const Text& path = request.outputPath;
  FileEditor file;
  if (!file.Open(path)) {
    if (!file.HeldElsewhere()) return GrowOutcome::kNotGrowable;
    result->error = "无法写入 " + path + "：另一个程序正在写它";
    return GrowOutcome::kDone;
  }
  GrowableBook book;
  if (!ReadGrowableBook(&file, &book)) return GrowOutcome::kNotGrowable;
  // The same first episodes, by length and fingerprint.
  const BookRecord& r = book.record;
  const std::size_t n = r.episodes.size(), m = l.episodes.size();
  if (m < n) return GrowOutcome::kNotGrowable;
  for (std::size_t i = 0; i < n; ++i) {
    if (r.episodes[i].fileSize != static_cast<std::uint64_t>(l.episodes[i].audio.fileSize) ||
        r.episodes[i].fingerprint != l.episodes[i].fingerprint) {
      return GrowOutcome::kNotGrowable;
    }
  }
  Steps steps(&file, request.beforeEachEdit);
  const auto failed = [&] {
    result->error = "写入 " + path + " 失败：" + LastFileError();
    return GrowOutcome::kDone;
  };
  if (!Repair(&steps, &file, book)) return failed();

  // Where the new episodes go: an mdat of their own after the last one, the
  // chapter samples of the whole book after them.
  l.roomStart = r.roomStart;
  l.roomSize = r.roomSize;
  for (std::size_t i = 0; i < n; ++i) l.episodes[i].bookOffset = r.episodes[i].bookOffset;
  std::uint64_t mdatSize = 0;
  bool mdatLarge = false;
  if (m == n) {
    if (BookMetaHash(l) == r.metaHash) {
      result->written = result->grown = true;  // nothing new
      return GrowOutcome::kDone;
    }
    l.chaptersOffset = r.chaptersOffset;
    l.fileEnd = r.fileEnd;
  } else {
    std::uint64_t data = l.chapterBytes;
    for (std::size_t i = n; i < m; ++i) data += l.episodes[i].dataBytes;
    mdatLarge = 8 + data > kMax32;
    mdatSize = data + (mdatLarge ? 16 : 8);
    std::uint64_t at = r.fileEnd + (mdatLarge ? 16 : 8);
    for (std::size_t i = n; i < m; ++i) {
      l.episodes[i].bookOffset = at;
      at += l.episodes[i].dataBytes;
    }
    l.chaptersOffset = at;
    l.fileEnd = at + l.chapterBytes;
  }
  l.large = l.fileEnd > kMax32;
  const BookIndex index = BuildIndex(l);
  // The new index at the other end of the room, a free box (or nothing)
  // between the two.
  const std::uint64_t a = book.indexSize, c = index.size, roomEnd = r.roomStart + r.roomSize;
  if (a + c > r.roomSize) return GrowOutcome::kNotGrowable;
  const std::uint64_t gap = r.roomSize - a - c;
  if (gap > 0 && gap < 8) return GrowOutcome::kNotGrowable;
  const bool toEnd = book.indexAt == r.roomStart;
  const std::uint64_t newAt = toEnd ? roomEnd - c : r.roomStart;
  result->error = SpaceShortage(path, l.fileEnd - r.fileEnd);
  if (!result->error.empty()) return GrowOutcome::kDone;
  const std::uint64_t total = mdatSize + c;

  // 1. The new audio, beyond what the old index knows.
  if (m > n) {
    BookOutput out(&file, r.fileEnd);
    out.beforeWrite = [&] { steps.Next(); };
    MdatHeader(&out, mdatSize, mdatLarge);
    AudioCopy copy(request, &out, total);
    const bool copied = copy.Run(l, n, m);
    if (copied) {
      out.Put(ChapterSamples(l));
      out.Flush();
    }
    if (!copied || out.Failed() || !steps.Sync()) {
      // Undone at once; a failure here is undone by the next run.
      const Text reason = LastFileError();
      if (steps.Truncate(r.fileEnd)) steps.Sync();
      result->stopped = copy.stopped;
      result->error = copy.stopped ? Text() : !copy.error.empty() ? copy.error : "写入 " + path + " 失败：" + reason;
      return GrowOutcome::kDone;
    }
  }
  // 2. The new index, typed free, inside the free box; its size written once
  // the rest is on the disk.
  {
    BookIndex typedFree = index;
    typedFree.moov.SetType(0, "free");
    BookOutput out(&file, newAt + 4);
    out.beforeWrite = [&] { steps.Next(); };
    Text error;
    const bool written = WriteIndex(typedFree, l, &out, &error, 4);
    out.Flush();
    if (!written || out.Failed()) {
      result->error = error.empty() ? "写入 " + path + " 失败：" + LastFileError() : error;
      return GrowOutcome::kDone;
    }
  }
  if (gap > 0) {
    if (toEnd) {
      if (!steps.Size(newAt, c)) return failed();
    } else {
      // The free box between the two indexes.
      const ByteSet free = FreeBoxHeader(gap);
      if (!steps.WriteAt(newAt + c, free.data(), free.size())) return failed();
    }
  }
  if (!steps.Sync()) return failed();
  if (gap > 0) {
    if (!steps.Size(toEnd ? r.roomStart + a : r.roomStart, toEnd ? gap : c) || !steps.Sync()) return failed();
  }
  // 3. and 4. The new index takes over; the old one is let go.
  if (!steps.Type(newAt, "moov") || !steps.Sync()) return failed();
  if (!steps.Type(book.indexAt, "free") || !steps.Sync()) return failed();
  // One free box over the rest of the room.
  if (!steps.Size(toEnd ? r.roomStart : r.roomStart + c, r.roomSize - c) || !steps.Sync()) return failed();
  if (request.progress) request.progress(static_cast<std::int64_t>(total), static_cast<std::int64_t>(total));
  result->written = result->grown = true;
  return GrowOutcome::kDone;
}

}  // namespace kestrin
