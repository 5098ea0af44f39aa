// The book file of a downloaded book, as kestrin-cli's --m4b, the window's
// option and a followed book's check make it: "<book folder>/<safe title>.m4b" joined from
// "1.m4a" ... "<count>.m4a", made only when every episode is there.
#pragma once

#include <string>
#include <vector>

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

// The episode numbers of a folder's files named "<n>.m4a" (n from 1, in
// decimal without leading zeros), ascending; the other names are left out.
std::vector<int> EpisodeNumbers(const std::vector<std::string>& names);

// The numbers from 1 to the last of `present` (ascending) that it lacks: the
// first `limit` of them, and in *count how many in all (a stray "900000.m4a"
// lacks nearly a million).
std::vector<int> MissingEpisodes(const std::vector<int>& present, std::size_t limit,
                                 long long* count);

// kestrin-cli's --m4b-folder: the episodes `present` (EpisodeNumbers of the
// folder's files) of a book folder already there, joined into
// "<folder>/<safe title>.m4b" titled `title` (the folder's name), with no
// address; none when any episode from 1 to the last is missing, the reason
// listing the first 20 of them.
BookFilePlan PlanFolderBookFile(const Text& folder, const Text& title,
                                const std::vector<int>& present);

}  // namespace kestrin
