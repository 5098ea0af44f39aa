#include "media/book_file.h"

#include <string>

#include "host/files.h"
#include "host/stop_signal.h"
#include "media/book_boxes.h"
#include "media/book_layout.h"
#include "media/book_output.h"
#include "media/book_tables.h"

namespace kestrin {
namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// Audio is copied by the system in pieces of this size, between which a stop
// is seen and progress told: a few per episode.
constexpr std::int64_t kCopyPiece = 16 * 1024 * 1024;

// The index as it will be written: moov's bytes with a hole for the tables.
struct BookIndex {
  BoxBuilder moov;
  std::uint64_t size = 0;
};

BookIndex BuildIndex(const BookLayout& l, bool record) {
  BookIndex index;
  const std::uint64_t tables = BookTablesSize(l);
  Moov(&index.moov, l, tables, record);
  index.size = index.moov.Size();
  return index;
}

// moov: its bytes around the streamed tables.
bool WriteIndex(const BookIndex& index, const BookLayout& l, BookOutput* out, Text* error) {
  const ByteSet& bytes = index.moov.Out();
  const std::size_t hole = index.moov.HoleAt(0);
  out->Put(bytes.data(), hole);
  if (!WriteBookTables(l, out, error)) return false;
  out->Put(bytes.data() + hole, bytes.size() - hole);
  return true;
}

void MdatHeader(BookOutput* out, std::uint64_t size, bool large) {
  if (large) {
    out->Put32(1);
    out->Put(reinterpret_cast<const std::uint8_t*>("mdat"), 4);
    out->Put64(size);
  } else {
    out->Put32(static_cast<std::uint32_t>(size));
    out->Put(reinterpret_cast<const std::uint8_t*>("mdat"), 4);
  }
}

// Copies the audio of episodes [from, to) in order, telling progress against `total`.
class AudioCopy {
 public:
  AudioCopy(const BookFileRequest& request, BookOutput* out, std::uint64_t total)
      : request_(request), out_(out), total_(total) {}
  bool Run(const BookLayout& l, std::size_t from, std::size_t to);
  bool stopped = false;
  Text error;

 private:
  const BookFileRequest& request_;
  BookOutput* out_;
  std::uint64_t total_;
  bool Piece(std::size_t i, FileReader* file, std::int64_t offset, std::int64_t size);
};

bool AudioCopy::Piece(std::size_t i, FileReader* file, std::int64_t offset, std::int64_t size) {
  while (size > 0) {
    if (StopRequested()) return (stopped = true, false);
    const std::int64_t n = size > kCopyPiece ? kCopyPiece : size;
    if (!out_->Copy(file, offset, n)) {
      error = "复制" + EpisodeName(i) + "的音频失败：" + LastFileError();
      return false;
    }
    offset += n;
    size -= n;
    out_->StartWriteback();
    if (request_.progress) request_.progress(static_cast<std::int64_t>(out_->Written()), static_cast<std::int64_t>(total_));
  }
  return true;
}

bool AudioCopy::Run(const BookLayout& l, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    const BookEpisode& e = l.episodes[i];
    FileReader file;
    if (!file.Open(e.path)) return (error = Refusal(i, "无法打开文件（" + LastFileError() + "）"), false);
    if (e.rangesKept) {
      for (const ByteRange& r : e.ranges) {
        if (!Piece(i, &file, r.offset, r.size)) return false;
      }
      continue;
    }
    Mp4ChunkWalker walker(&file, e.audio);
    // Chunks that follow each other in the episode are copied as one range.
    std::int64_t start = 0, length = 0, offset = 0, size = 0;
    while (walker.Next(&offset, &size)) {
      if (offset == start + length) {
        length += size;
        continue;
      }
      if (!Piece(i, &file, start, length)) return false;
      start = offset;
      length = size;
    }
    if (!walker.Error().empty()) return (error = Refusal(i, walker.Error()), false);
    if (!Piece(i, &file, start, length)) return false;
  }
  return true;
}

// Where everything lies in a new file: ftyp, moov, mdat (the audio, then the
// chapter samples); 32-bit offsets first, past 4 GiB 64-bit ones. The refusal, or empty.
Text PlanNewFile(BookLayout* l, BookIndex* index) {
  BoxBuilder ftyp;
  Ftyp(&ftyp);
  for (int round = 0; round < 2; ++round) {
    *index = BuildIndex(*l, false);
    if (index->size > kMax32) return "无法合并：这本书的索引超过 4 GiB";
    const std::uint64_t dataStart = ftyp.Size() + index->size + (l->large ? 16 : 8);
    std::uint64_t at = dataStart;
    for (BookEpisode& e : l->episodes) {
      e.bookOffset = at;
      at += e.dataBytes;
    }
    l->chaptersOffset = at;
    l->fileEnd = at + l->chapterBytes;
    if (l->fileEnd <= kMax32 || l->large) break;
    l->large = true;
  }
  *index = BuildIndex(*l, false);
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
  const std::uint64_t dataStart = l.episodes[0].bookOffset;
  MdatHeader(&out, l.fileEnd - dataStart + (l.large ? 16 : 8), l.large);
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

Text FolderOf(const Text& path) {
  int cut = FindTextReverse(path, kPathSeparator);
  const int slash = FindTextReverse(path, "/");
  if (slash > cut) cut = slash;
  if (cut < 1) return ".";
  if (cut == 1) return TextLeft(path, 1);
  return TextLeft(path, cut - 1);
}

// The whole book as "<path>.part", flushed and renamed over the book.
BookFileResult JoinWhole(const BookFileRequest& request, BookLayout* l) {
  BookFileResult result;
  BookIndex index;
  result.error = PlanNewFile(l, &index);
  if (!result.error.empty()) return result;
  const std::int64_t free = FreeDiskSpace(FolderOf(request.outputPath));
  if (free >= 0 && static_cast<std::uint64_t>(free) < l->fileEnd) {
    result.error = "磁盘空间不足：书文件需要 " + std::to_string(l->fileEnd / 1048576 + 1) + " MB，只剩 " +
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
  return result;
}

}  // namespace

BookFileResult WriteBookFile(const BookFileRequest& request) {
  BookFileResult result;
  BookLayout layout;
  result.error = ReadBookEpisodes(request.episodes, request.title, request.address, &layout, &result.stopped);
  if (!result.error.empty() || result.stopped) return result;
  return JoinWhole(request, &layout);
}

}  // namespace kestrin
