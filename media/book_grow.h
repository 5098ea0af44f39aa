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
// The 8-byte header of a free box of `size` bytes.
ByteSet FreeBoxHeader(std::uint64_t size);

}  // namespace kestrin
