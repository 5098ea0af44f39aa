// The book file of a downloaded book, as kestrin-cli's --m4b and the
// window's option both make it: "<book folder>/<safe title>.m4b" joined from
// "1.m4a" ... "<count>.m4a", made only when every episode is there.
#pragma once

#include "job/book_download.h"
#include "media/book_file.h"
#include "text/text.h"

namespace kestrin {

struct BookFilePlan {
  // Every episode is stored: write `request` (its progress is the caller's).
  bool join = false;
  BookFileRequest request;
  Text fileName;  // the book file's name in the book folder ("<safe title>.m4b")
  // !join: why there is none, one line (empty for a stopped book: nothing to say).
  Text reason;
};

// The episodes not stored are those that failed and, for a book the site
// refused, those not tried.
BookFilePlan PlanBookFile(const BookDownloadResult& result);

}  // namespace kestrin
