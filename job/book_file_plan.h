// The book file of a downloaded book, as kestrin-cli's --m4b, the window's
// option and a followed book's check make it: "<book folder>/<safe title>.m4b" joined from
// "1.m4a" ... "<count>.m4a", made only when every episode is there.
#pragma once

#include <string>
#include <vector>

#include "job/book_download.h"
#include "media/book_file.h"
#include "media/book_intro.h"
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

// The intro and outro a book's file leaves out of every episode, as the
// listener sets them (kestrin-cli --skip-intro/--skip-outro, the follow
// list, the window's 跳过片头片尾…): whole seconds, the intro possibly found
// by itself (kAutoIntro) in the episodes at each join.
struct SkipSetting {
  int introSeconds = 0;
  int outroSeconds = 0;
  bool operator==(const SkipSetting& o) const {
    return introSeconds == o.introSeconds && outroSeconds == o.outroSeconds;
  }
};
inline constexpr int kAutoIntro = -1;
inline constexpr int kMaxSkipSeconds = 600;

// "0" to "600" (digits only), or "auto" when `allowAuto`; false otherwise.
bool ParseSkipSeconds(const std::string& text, bool allowAuto, int* seconds);
// The same written back: "auto" or the number.
std::string SkipSecondsText(int seconds);

// What the book file of `episodes` leaves out for `skip`: the seconds as
// milliseconds, an automatic intro looked for (*found says what came of it:
// not found cuts no intro).
BookTrim ResolveTrim(const SkipSetting& skip, const std::vector<Text>& episodes,
                     SharedIntro* found);

// The intro the episodes "1.m4a" ... already in `folder` share (for the
// window's 跳过片头片尾… to propose); not found when there are fewer than three.
SharedIntro FindFolderIntro(const Text& folder);

// One line each, as both front ends say them: what the automatic intro
// search found; an episode kept whole (0-based); a book joined anew because
// the intro or outro changed.
Text SharedIntroLine(const SharedIntro& found);
Text KeptWholeLine(std::size_t episode);
Text TrimChangedLine();

}  // namespace kestrin
