// A book file growing in place: the new episodes' audio appended as an mdat
// of its own, and the index for the whole book written into the room after
// ftyp, without a moment at which the file on the disk is not a whole book.
//
// The room (ftyp's end to the first mdat) holds the index at one of its ends
// and a free box over the rest. The new index goes to the other end:
//   1. the new mdat after the last one, then flushed (the old index does not
//      reach it: the file reads as the old book);
//   2. the new index written into the free box, typed free, flushed; then the
//      free box's size cut so that the new index is a box of its own;
//   3. the new index retyped moov (one 4-byte write), flushed: readers take
//      the first moov of the file, old or new, and skip the other;
//   4. the old index retyped free, flushed; the free boxes merged.
// When the room cannot hold both indexes, the book is written anew (with a
// room sized to it). A run killed at any step leaves a book that reads as
// before or after; the next run finishes or undoes it (Repair) before it goes on.
#pragma once

#include <cstdint>

#include "media/book_file.h"
#include "media/book_layout.h"

namespace kestrin {

// Where a growth puts the new index and which free boxes it cuts and merges,
// worked out before a byte is written. The room holds the old index at one
// end; the new index goes to the other end, and the two ends differ only in
// these numbers:
//   old at the start: [old][free ........][new]  header: the new index's own,
//                                                cut: the free box after old
//   old at the end:   [new][free ........][old]  header: the free box after new,
//                                                cut: the free box at the start
struct GrowthPlan {
  bool fits = false;  // false: the room cannot hold both indexes: the book is written whole
  std::uint64_t newIndexAt = 0;
  // Step 2, once the new index lies in the room typed free: an 8-byte free
  // header at headerAt of headerSize bytes, then the free box at cutAt cut
  // to cutSize, so that the new index is a box of its own. Both 0 when the
  // new index fills the gap exactly (it is then the free box itself).
  std::uint64_t headerAt = 0, headerSize = 0;
  std::uint64_t cutAt = 0, cutSize = 0;
  // Step 4, once the old index is typed free: one free box at mergedAt of
  // mergedSize bytes over the room but the new index.
  std::uint64_t mergedAt = 0, mergedSize = 0;
};

// The room [roomStart, roomStart + roomSize) with the old index of
// `oldIndexSize` bytes at `oldIndexAt` (one of its ends) and a new one of
// `newIndexSize` bytes to place. Pure.
GrowthPlan PlanGrowth(std::uint64_t roomStart, std::uint64_t roomSize, std::uint64_t oldIndexAt,
                      std::uint64_t oldIndexSize, std::uint64_t newIndexSize);

enum class GrowOutcome {
  kNotGrowable,  // not this program's book for the same first episodes, or no room: write it whole
  kDone,         // *result says how it went
};

// Grows the book file at request.outputPath to the episodes of `layout`
// (read and checked) when it can.
GrowOutcome GrowBook(const BookFileRequest& request, BookLayout* layout, BookFileResult* result);

// The whole book into "<path>.part", renamed over the book (book_file.cpp).
BookFileResult JoinWhole(const BookFileRequest& request, BookLayout* layout);

// The room a new book file gets for an index of `indexSize` bytes: the index,
// and a gap for the next, larger one (half as large again, at least 64 KiB).
std::uint64_t RoomFor(std::uint64_t indexSize);

}  // namespace kestrin
