#include "media/book_file.h"

#include <string>

#include "host/files.h"
#include "host/stop_signal.h"
#include "media/book_boxes.h"
#include "media/book_grow.h"
#include "media/book_write.h"

namespace kestrin {
namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

// Where everything lies in a new file: ftyp, the room (moov, then a free gap
// for the index to grow into), mdat (the audio, then the chapter samples);
// 32-bit offsets first, past 4 GiB 64-bit ones. The refusal, or empty.
Text PlanNewFile(BookLayout* l, BookIndex* index) {
  BoxBuilder ftyp;
  Ftyp(&ftyp);
  l->roomStart = ftyp.Size();
  for (int round = 0; round < 2; ++round) {
    // The record's fields have a fixed width: the index's size does not
    // depend on the offsets it records.
    *index = BuildIndex(*l);
    l->roomSize = RoomFor(index->size);
    if (l->roomSize > kMax32) return "无法合并：这本书的索引超过 4 GiB";
    PlaceEpisodes(l, 0, l->roomStart + l->roomSize + BoxHeaderSize(l->large));
    if (l->fileEnd <= kMax32 || l->large) break;
    l->large = true;
  }
  *index = BuildIndex(*l);
  return Text();
}

// Writes the new file front to back.
bool WriteNewFile(const BookFileRequest& request, const BookLayout& l, const BookIndex& index, FileWriter* writer,
                  BookFileResult* result) {
  BookOutput out(writer);
  BoxBuilder ftyp;
  Ftyp(&ftyp);
  out.Put(ftyp.Out());
  Text error;
  if (!WriteIndex(index, l, &out, &error)) return (result->error = error, false);
  out.Put(FreeBoxHeader(l.roomSize - index.size));
  // The gap's bytes: zeros, written rather than left as a hole so that the
  // disk holds them before the file is renamed into place.
  const ByteSet zeros(64 * 1024);
  for (std::uint64_t left = l.roomSize - index.size - 8; left > 0;) {
    const std::size_t n = left < zeros.size() ? static_cast<std::size_t>(left) : zeros.size();
    out.Put(zeros.data(), n);
    left -= n;
  }
  const std::uint64_t dataStart = l.episodes[0].bookOffset;
  out.Put(BoxHeader("mdat", l.fileEnd - dataStart + BoxHeaderSize(l.large), l.large));
  if (out.Written() != dataStart) return (result->error = "内部错误：索引长度与计算的不符", false);
  AudioCopy copy(request, &out, l.fileEnd);
  if (!copy.Run(l, 0, l.episodes.size())) {
    result->stopped = copy.stopped;
    result->error = copy.error;
    return false;
  }
  out.Put(ChapterSamples(l));
  out.Flush();
  if (out.Failed()) return false;
  if (out.Written() != l.fileEnd) return (result->error = "内部错误：文件长度与计算的不符", false);
  if (request.progress) request.progress(static_cast<std::int64_t>(l.fileEnd), static_cast<std::int64_t>(l.fileEnd));
  return true;
}

}  // namespace

BookFileResult JoinWhole(const BookFileRequest& request, BookLayout* l) {
  BookFileResult result;
  BookIndex index;
  result.error = PlanNewFile(l, &index);
  if (!result.error.empty()) return result;
  result.error = SpaceShortage(request.outputPath, l->fileEnd);
  if (!result.error.empty()) return result;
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
  if (!WriteNewFile(request, *l, index, &writer, &result)) {
    const Text reason = LastFileError();
    writer.Discard();
    if (!result.stopped && result.error.empty()) result.error = "写入 " + part + " 失败：" + reason;
    if (result.stopped) result.error.clear();
    return result;
  }
  if (!writer.CommitAs(request.outputPath)) {
    result.error = "写入 " + request.outputPath + " 失败：" + LastFileError();
    return result;
  }
  result.written = true;
  for (std::size_t i = 0; i < l->episodes.size(); ++i) {
    if (l->episodes[i].keptWhole) result.keptWhole.push_back(i);
  }
  return result;
}

// Plan: every episode read and checked. Write: grow the book file in place
// when it is this program's for the same first episodes, otherwise the whole
// book into "<path>.part". Commit: the grown file's new index takes over, or
// the new file is renamed over the book.
BookFileResult WriteBookFile(const BookFileRequest& request) {
  BookFileResult result;
  BookLayout layout;
  result.error =
      ReadBookEpisodes(request.episodes, request.title, request.address, &layout, &result.stopped, request.trim);
  if (!result.error.empty() || result.stopped) return result;
  bool trimChanged = false;
  if (FileExists(request.outputPath)) {
    const GrowOutcome grown = GrowBook(request, &layout, &result);
    if (grown != GrowOutcome::kNotGrowable) return result;
    trimChanged = result.trimChanged;
    layout.large = false;
  }
  result = JoinWhole(request, &layout);
  result.trimChanged = trimChanged;
  return result;
}

}  // namespace kestrin
