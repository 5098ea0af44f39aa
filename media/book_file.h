// The book file: every episode of a book joined into one chaptered MP4
// audiobook (.m4b), the audio copied byte for byte, never decoded.
//
// One chapter per episode, titled "第n集", starting at the episode's first
// sample; the index (`moov`) before the audio so that the file plays while it
// is still being copied; memory bounded by the number of episodes, never by
// the number of frames: each episode's sample tables are streamed from its
// own `stsz`/`stts`/`stsc` into the output.
//
// A new file is written as "<path>.part", flushed and renamed, like an
// episode: a stop (the calling thread's StopSignal) or a failure leaves no
// file behind. A book file this program wrote for the same first episodes
// grows in place instead: only the new episodes' audio and a new index are
// written, and a kill or a stop at any moment leaves the book before or after
// (docs/book-file.md, "How the file grows").
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "text/text.h"

namespace kestrin {

// The intro and outro left out of every episode, in milliseconds; 0: none.
struct BookTrim {
  std::uint32_t introMs = 0, outroMs = 0;
  bool operator==(const BookTrim& o) const { return introMs == o.introMs && outroMs == o.outroMs; }
  bool None() const { return introMs == 0 && outroMs == 0; }
};

// AAC frames kept before an intro's cut as the decoder's preroll (docs/book-file.md,
// "Leaving out the intro and outro": without it, the first frame after the cut
// decodes against the previous episode's last frame and clicks).
constexpr std::uint32_t kPrerollFrames = 1;

struct BookFileRequest {
  // The episodes in order: chapter n is episodes[n - 1].
  std::vector<Text> episodes;
  Text title;    // the book's title: title and album
  Text address;  // the book page's address: the comment
  Text outputPath;  // "<folder>/<safe title>.m4b"
  // The intro and outro left out of every episode (the episodes on disk stay
  // whole). A book already there with other values is joined whole anew.
  BookTrim trim;
  // Bytes written of the total, on the calling thread.
  std::function<void(std::int64_t written, std::int64_t total)> progress;
  // Tests only: called before each write, flush to the disk or cut of a book
  // file grown in place, numbered from 1 (a test kills the process there).
  std::function<void(int step)> beforeEachEdit;
};

struct BookFileResult {
  bool written = false;
  bool stopped = false;
  // The book file was there for the same first episodes and grew in place
  // (or already held every episode, and was left as it was).
  bool grown = false;
  // The book was there, grown with another intro or outro: it was joined
  // whole anew instead (the caller says so).
  bool trimChanged = false;
  // The episodes (0-based) written now that were shorter than the intro and
  // outro together and are in the book whole: each is reported once, when
  // it is added.
  std::vector<std::size_t> keptWhole;
  // Why nothing was written, one line for a person (empty when written or
  // stopped): the first episode that cannot be joined and how it differs, a
  // file that is not MP4, too little free space, a write that failed.
  Text error;
};

BookFileResult WriteBookFile(const BookFileRequest& request);

}  // namespace kestrin
