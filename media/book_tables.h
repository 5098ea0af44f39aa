// The audio track's sample tables, streamed from each episode's own tables
// into the book: each table's size beside its writer, so that the layout
// sums the sizes (BookTablesSize) and every header is written once, by the
// table's own writer, from that same size.
#pragma once

#include <cstdint>

#include "media/book_layout.h"
#include "media/book_output.h"
#include "text/text.h"

namespace kestrin {

struct BookTable {
  // The whole box, header included.
  std::uint64_t (*size)(const BookLayout& l);
  // Header and entries into `out`; false with *error on a failure.
  bool (*write)(const BookLayout& l, BookOutput* out, Text* error);
};

// stts, stsc, stsz, then stco or co64, in the order they are written.
extern const BookTable kBookTables[4];

std::uint64_t BookTablesSize(const BookLayout& l);
// Every table in order; false with *error.
bool WriteBookTables(const BookLayout& l, BookOutput* out, Text* error);

}  // namespace kestrin
