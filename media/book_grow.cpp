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
    return WriteAt(box + kBoxTypeField, reinterpret_cast<const std::uint8_t*>(type), 4);
  }
  bool Size(std::uint64_t box, std::uint64_t size) {
    std::uint8_t b[4];
    PutBe32(b, static_cast<std::uint32_t>(size));
    return WriteAt(box + kBoxSizeField, b, 4);
  }
  bool Header(std::uint64_t box, const ByteSet& header) { return WriteAt(box, header.data(), header.size()); }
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

// The record at the end of the moov at `at`.
bool ReadRecord(FileEditor* f, std::uint64_t at, std::uint64_t size, BookRecord* record) {
  Mp4BoxHeader h;
  for (std::uint64_t child = at + 8; child < at + size; child += h.size) {
    if (!ReadBoxHeader(f, child, at + size, &h)) return false;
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
  if (!ReadBoxHeader(f, 0, fileSize, &h) || !h.Is("ftyp")) return false;
  const std::uint64_t roomStart = h.size;
  std::uint64_t at = roomStart;
  for (;; at += h.size) {
    if (!ReadBoxHeader(f, at, fileSize, &h)) return false;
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
    if (!ReadBoxHeader(f, at, roomEnd, &h) || (!h.Is("free") && !h.Is("moov"))) return false;
    if (h.Is("moov") && at != book->indexAt) book->otherIndexes.push_back(at);
  }
  if (at != roomEnd) return false;
  // mdat boxes up to the end of the file the index knows.
  for (at = roomEnd; at < r.fileEnd; at += h.size) {
    if (!ReadBoxHeader(f, at, r.fileEnd, &h) || !h.Is("mdat")) return false;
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

// A growth as it runs: the four steps of book_grow.h, each a function, each
// write, flush and cut through `steps`. A step that fails sets *result.
class Growth {
 public:
  Growth(const BookFileRequest& request, const GrowableBook& book, const BookLayout& l, const BookIndex& index,
         const GrowthPlan& plan, FileEditor* file, BookFileResult* result)
      : request_(request), book_(book), l_(l), index_(index), plan_(plan), file_(file), steps_(file, request.beforeEachEdit),
        result_(result) {}
  Steps& steps() { return steps_; }

  // 1. The new episodes' audio and the chapter samples in an mdat after the
  // last one, flushed: the old index does not reach it. Undone at once when
  // it fails or is stopped; what a kill leaves, the next run's Repair cuts.
  bool AppendAudio(std::size_t from, std::uint64_t mdatSize, bool mdatLarge) {
    if (from == l_.episodes.size()) return true;
    const std::uint64_t end = book_.record.fileEnd;
    BookOutput out(file_, end);
    out.beforeWrite = [this] { steps_.Next(); };
    out.Put(BoxHeader("mdat", mdatSize, mdatLarge));
    AudioCopy copy(request_, &out, Total(mdatSize));
    const bool copied = copy.Run(l_, from, l_.episodes.size());
    if (copied) {
      out.Put(ChapterSamples(l_));
      out.Flush();
    }
    if (copied && !out.Failed() && steps_.Sync()) return true;
    const Text reason = LastFileError();
    if (steps_.Truncate(end)) steps_.Sync();
    result_->stopped = copy.stopped;
    result_->error = copy.stopped ? Text() : !copy.error.empty() ? copy.error : WriteFailed(reason);
    return false;
  }

  // 2. The new index written at its end of the room typed free, inside the
  // free box; then the header that closes it, flushed; then the free box
  // cut so that the new index stands alone, flushed.
  bool WriteIndexAsFree() {
    BookIndex typedFree = index_;
    typedFree.moov.SetType(0, "free");
    // Its size field is written last: until then the free box around it stays whole.
    BookOutput out(file_, plan_.newIndexAt + kBoxTypeField);
    out.beforeWrite = [this] { steps_.Next(); };
    Text error;
    const bool written = WriteIndex(typedFree, l_, &out, &error, kBoxTypeField);
    out.Flush();
    if (!written || out.Failed()) return Failed(error);
    if (plan_.headerSize != 0 && !steps_.Header(plan_.headerAt, FreeBoxHeader(plan_.headerSize))) return Failed();
    if (!steps_.Sync()) return Failed();
    if (plan_.cutSize != 0 && (!steps_.Size(plan_.cutAt, plan_.cutSize) || !steps_.Sync())) return Failed();
    return true;
  }

  // 3. The new index typed moov, flushed: readers take the first moov of the
  // file, the old book or the new.
  bool TakeOver() { return (steps_.Type(plan_.newIndexAt, "moov") && steps_.Sync()) || Failed(); }

  // 4. The old index typed free, flushed; one free box over the rest of the room, flushed.
  bool LetGo() {
    if (!steps_.Type(book_.indexAt, "free") || !steps_.Sync()) return Failed();
    return (steps_.Size(plan_.mergedAt, plan_.mergedSize) && steps_.Sync()) || Failed();
  }

  std::uint64_t Total(std::uint64_t mdatSize) const { return mdatSize + index_.size; }

 private:
  const BookFileRequest& request_;
  const GrowableBook& book_;
  const BookLayout& l_;
  const BookIndex& index_;
  const GrowthPlan& plan_;
  FileEditor* file_;
  Steps steps_;
  BookFileResult* result_;

  Text WriteFailed(const Text& reason) const { return "写入 " + request_.outputPath + " 失败：" + reason; }
  bool Failed(const Text& error = Text()) {
    result_->error = error.empty() ? WriteFailed(LastFileError()) : error;
    return false;
  }
};

// The same first episodes as the record, by length and fingerprint.
bool SameFirstEpisodes(const BookRecord& r, const BookLayout& l) {
  if (l.episodes.size() < r.episodes.size()) return false;
  for (std::size_t i = 0; i < r.episodes.size(); ++i) {
    if (r.episodes[i].fileSize != static_cast<std::uint64_t>(l.episodes[i].audio.fileSize) ||
        r.episodes[i].fingerprint != l.episodes[i].fingerprint) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::uint64_t RoomFor(std::uint64_t indexSize) {
  std::uint64_t gap = indexSize + indexSize / 2;
  if (gap < 64 * 1024) gap = 64 * 1024;
  return (indexSize + gap + 7) / 8 * 8;
}

GrowthPlan PlanGrowth(std::uint64_t roomStart, std::uint64_t roomSize, std::uint64_t oldIndexAt,
                      std::uint64_t oldIndexSize, std::uint64_t newIndexSize) {
  GrowthPlan p;
  const std::uint64_t a = oldIndexSize, c = newIndexSize, roomEnd = roomStart + roomSize;
  if (a + c > roomSize) return p;
  const std::uint64_t gap = roomSize - a - c;
  // A gap too small for a free box's header cannot stand between the two.
  if (gap > 0 && gap < BoxHeaderSize(false)) return p;
  p.fits = true;
  const bool oldAtStart = oldIndexAt == roomStart;
  p.newIndexAt = oldAtStart ? roomEnd - c : roomStart;
  if (gap > 0) {
    // Old at the start: the new index's own header, and the free box after
    // the old index cut to the gap. Old at the end: a free box after the new
    // index, and the free box at the room's start cut to the new index.
    p.headerAt = oldAtStart ? p.newIndexAt : roomStart + c;
    p.headerSize = oldAtStart ? c : gap;
    p.cutAt = oldAtStart ? roomStart + a : roomStart;
    p.cutSize = oldAtStart ? gap : c;
  }
  p.mergedAt = oldAtStart ? roomStart : roomStart + c;
  p.mergedSize = roomSize - c;
  return p;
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
  const BookRecord& r = book.record;
  if (!SameFirstEpisodes(r, l)) return GrowOutcome::kNotGrowable;
  // Another intro or outro changes every chapter: the book is joined anew.
  if (!(r.trim == l.trim)) {
    result->trimChanged = true;
    return GrowOutcome::kNotGrowable;
  }
  const std::size_t n = r.episodes.size(), m = l.episodes.size();

  // Where everything goes: the old episodes where they are, the new ones in
  // an mdat of their own after the last one, the chapter samples of the
  // whole book after them (or where they were, when nothing is new).
  l.roomStart = r.roomStart;
  l.roomSize = r.roomSize;
  for (std::size_t i = 0; i < n; ++i) l.episodes[i].bookOffset = r.episodes[i].bookOffset;
  std::uint64_t mdatSize = 0;
  bool mdatLarge = false;
  if (m == n) {
    l.chaptersOffset = r.chaptersOffset;
    l.fileEnd = r.fileEnd;
  } else {
    std::uint64_t data = l.chapterBytes;
    for (std::size_t i = n; i < m; ++i) data += l.episodes[i].dataBytes;
    mdatLarge = BoxHeaderSize(false) + data > kMax32;
    mdatSize = data + BoxHeaderSize(mdatLarge);
    PlaceEpisodes(&l, n, r.fileEnd + BoxHeaderSize(mdatLarge));
  }
  l.large = l.fileEnd > kMax32;
  const BookIndex index = BuildIndex(l);
  const GrowthPlan plan = PlanGrowth(r.roomStart, r.roomSize, book.indexAt, book.indexSize, index.size);

  Growth growth(request, book, l, index, plan, &file, result);
  if (!Repair(&growth.steps(), &file, book)) {
    result->error = "写入 " + path + " 失败：" + LastFileError();
    return GrowOutcome::kDone;
  }
  if (m == n && BookMetaHash(l) == r.metaHash) {
    result->written = result->grown = true;  // nothing new
    return GrowOutcome::kDone;
  }
  if (!plan.fits) return GrowOutcome::kNotGrowable;
  result->error = SpaceShortage(path, l.fileEnd - r.fileEnd);
  if (!result->error.empty()) return GrowOutcome::kDone;

  if (!growth.AppendAudio(n, mdatSize, mdatLarge) || !growth.WriteIndexAsFree() || !growth.TakeOver() ||
      !growth.LetGo()) {
    return GrowOutcome::kDone;
  }
  for (std::size_t i = n; i < m; ++i) {
    if (l.episodes[i].keptWhole) result->keptWhole.push_back(i);
  }
  const std::uint64_t total = growth.Total(mdatSize);
  if (request.progress) request.progress(static_cast<std::int64_t>(total), static_cast<std::int64_t>(total));
  result->written = result->grown = true;
  return GrowOutcome::kDone;
}

}  // namespace kestrin
