// The parts of a book file as both ways of writing it put them: the index
// around its streamed tables, an mdat header, the episodes' audio.
#pragma once

#include <cstdint>

#include "media/book_file.h"
#include "media/book_layout.h"
#include "media/book_output.h"
#include "media/mp4_box.h"

namespace kestrin {

// The index as it will be written: moov's bytes with a hole for the tables.
struct BookIndex {
  BoxBuilder moov;
  std::uint64_t size = 0;
};

// moov with Kestrin's record (book_boxes.h).
BookIndex BuildIndex(const BookLayout& l);
// moov: its bytes around the streamed tables, from byte `from` of the box on
// (a book growing in place writes its header's size last); false with *error.
bool WriteIndex(const BookIndex& index, const BookLayout& l, BookOutput* out, Text* error, std::size_t from = 0);

// Copies the audio of episodes [from, to) in order, telling progress against `total`.
class AudioCopy {
 public:
  AudioCopy(const BookFileRequest& request, BookOutput* out, std::uint64_t total)
      : request_(request), out_(out), total_(total) {}
  // false on a stop (stopped) or a failure (error).
  bool Run(const BookLayout& l, std::size_t from, std::size_t to);
  bool stopped = false;
  Text error;

 private:
  const BookFileRequest& request_;
  BookOutput* out_;
  std::uint64_t total_;
  bool Piece(std::size_t i, FileReader* file, std::int64_t offset, std::int64_t size);
};

// The folder a path names its file in, for the free space.
Text FolderOf(const Text& path);
// "磁盘空间不足：…" when the volume of `path` has less than `bytes` free; empty otherwise.
Text SpaceShortage(const Text& path, std::uint64_t bytes);

}  // namespace kestrin
