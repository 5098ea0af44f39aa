/*
 * Puts the index and the audio into a BookOutput. The moov bytes are built once, with a hole where
 * the sample tables go, and then written around those tables as they stream from the episodes.
 * Audio is copied episode by episode in 16 MiB pieces, and between pieces the code checks for a
 * stop and reports progress. Also checks a path's volume for free space.
 */
#include "media/book_write.h"

#include <string>

#include "host/files.h"
#include "host/stop_signal.h"
#include "media/book_boxes.h"
#include "media/book_tables.h"

namespace kestrin {
namespace {

// Audio is copied by the system in pieces of this size, between which a stop
// is seen and progress told: a few per episode.
constexpr std::int64_t kCopyPiece = 16 * 1024 * 1024;

}  // namespace

BookIndex BuildIndex(const BookLayout& l) {
  BookIndex index;
  // The tables' total size goes in as the hole, so moov's size counts bytes it does not hold.
  Moov(&index.moov, l, BookTablesSize(l), true);
  index.size = index.moov.Size();
  return index;
}

bool WriteIndex(const BookIndex& index, const BookLayout& l, BookOutput* out, Text* error, std::size_t from) {
  const ByteSet& bytes = index.moov.Out();
  // Bytes from `from` up to the first hole go out first, then the tables, then the rest of moov.
  const std::size_t hole = index.moov.HoleAt(0);
  out->Put(bytes.data() + from, hole - from);
  if (!WriteBookTables(l, out, error)) return false;
  out->Put(bytes.data() + hole, bytes.size() - hole);
  return true;
}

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
    if (e.Trimmed()) walker.Keep(e.firstSample, e.endSample);
    // Chunks that follow each other in the episode are copied as one range.
    std::int64_t start = 0, length = 0, offset = 0, size = 0;
    while (walker.Next(&offset, &size)) {
      // start and length begin at 0, so a first chunk at offset 0 extends the empty run. Otherwise
      // the empty run goes to Piece, whose loop does nothing for size 0.
      if (offset == start + length) {
        length += size;
        continue;
      }
      if (!Piece(i, &file, start, length)) return false;
      start = offset;
      length = size;
    }
    if (!walker.Error().empty()) return (error = Refusal(i, walker.Error()), false);
    // The last run is still pending when the walk ends.
    if (!Piece(i, &file, start, length)) return false;
  }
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

Text SpaceShortage(const Text& path, std::uint64_t bytes) {
  const std::int64_t free = FreeDiskSpace(FolderOf(path));
  // A negative answer is taken as unknown and refuses nothing. The need is rounded up a MB and the
  // free space down, so exactly 150 MB needed reports 151.
  if (free < 0 || static_cast<std::uint64_t>(free) >= bytes) return Text();
  return "磁盘空间不足：书文件需要 " + std::to_string(bytes / 1048576 + 1) + " MB，只剩 " +
         std::to_string(free / 1048576) + " MB";
}

}  // namespace kestrin
