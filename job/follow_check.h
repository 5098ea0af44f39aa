// The check of a followed book: read its page and fetch exactly the episodes
// its folder lacks, in order, however many (no cap); when nothing is new it
// costs one request, the book page. A book whose checks fail stays followed,
// with its last error and the time of its last success.
//
// A check runs where the job runs: on a thread whose controls are shown
// (the window's worker, kestrin-cli's worker with its ControlStore); the
// book's address and pause are passed as options, so the window's own boxes
// are not touched.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/settings_path.h"
#include "job/book_download.h"
#include "job/followed_books.h"
#include "text/text.h"

namespace kestrin {

enum class FollowOutcome {
  kNew,            // new episodes were fetched (and the book file brought up to date)
  kNothingNew,     // the page lists nothing the folder lacks: one request
  kFailed,         // the page, an episode or the book file failed (line says which)
  kBusy,           // another writer holds the folder: skipped, no request, not a failure
  kFolderMissing,  // the folder was moved or deleted: reported, nothing fetched
  kStopped,        // the run was stopped
};

struct FollowCheck {
  FollowOutcome outcome = FollowOutcome::kStopped;
  std::vector<int> fetched;  // episode numbers stored by this check, ascending
  // "<title>：新增 k 集（第 a–b 集）" / "<title>：没有新集" / "<title>：<reason>" /
  // "<title>：正在由另一个 Kestrin 下载，已跳过"
  Text line;
  BookDownloadResult download;
  Text bookFile;  // the book file written by this check; empty: none
};

struct FollowCheckOptions {
  // Test and host overrides (episodePrefix, timeouts, fixedDelayMs, progress,
  // onEpisodes, onStep...); the address, folder, pause and retries come from
  // the book.
  BookDownloadOptions base;
  std::function<std::int64_t()> now;  // empty: the system clock
  // The book file's progress when one is written.
  std::function<void(std::int64_t written, std::int64_t total)> bookFileProgress;
};

// The failure a check is, for the exit status: kFailed and kFolderMissing.
bool IsFollowFailure(FollowOutcome outcome);

// One check of one book; updates the book's last-check fields (not for kBusy
// or kStopped).
FollowCheck CheckFollowedBook(FollowedBook* book, const FollowCheckOptions& options);

// Every followed book in turn: loads the list, checks each, saves it after
// each book (re-reading it so that a follow or unfollow meanwhile is kept);
// onBook after each. Ends early when the run is stopped. *problem (may be
// null): the list could not be read or written (the checks made are
// returned all the same).
std::vector<FollowCheck> UpdateFollowedBooks(
    const SettingsLocation& where, const FollowCheckOptions& options,
    const std::function<void(const FollowedBook&, const FollowCheck&)>& onBook,
    Text* problem = nullptr);

// What a check came to, into the book's check fields: a success (kNew,
// kNothingNew) sets the last success and ends a failing run, its notice
// mark included; a failure keeps `reason` and when the failing run began;
// kBusy and kStopped made no check and change nothing.
void RecordOutcome(FollowedBook* book, FollowOutcome outcome, const Text& reason, std::int64_t now);

// What the fetch of a follow did: the download, and the book file asked
// for. Each front end fetches its own way (kestrin-cli's console run with
// its playlist and JSON, the window's run with its message).
struct FollowFetch {
  BookDownloadResult result;
  Text bookFileError;  // "无法生成有声书文件：…"; empty: made, or not asked for
  bool bookFileStopped = false;
};
using FollowFetcher = std::function<FollowFetch(const BookDownloadOptions& options)>;

struct FollowEnd;

struct FollowRequest {
  // The address and the options it is followed with (pause, retry, m4b);
  // the folder and title come from the book page.
  FollowedBook book;
  // A book followed already is fetched into its stored folder; false when
  // the person asked for another place (kestrin-cli --output).
  bool keepStoredFolder = true;
  // A book followed already keeps the intro and outro its book file leaves
  // out; for a front end that does not ask for them (the window).
  bool keepStoredTrim = false;
  // Once the book page has been read, on the fetch's worker thread, with
  // the end so far: followed (its line "已关注：<title>（共 N 集）") or not
  // (the problem says why).
  std::function<void(const FollowEnd& sofar)> onBookPage;
  std::function<std::int64_t()> now;  // empty: the system clock
};

struct FollowEnd {
  // kNew / kNothingNew / kFailed (the book page, an episode or the book
  // file) / kBusy (another writer has its folder) / kStopped.
  FollowOutcome outcome = FollowOutcome::kStopped;
  bool followed = false;  // the book is in the list
  Text line;              // "已关注：…", or the busy book's line
  FollowFetch fetch;
  FollowedBook book;  // as the list now holds it
  Text listProblem;   // the list was malformed and set aside
  Text problem;       // the list could not be written: not followed
};

// kestrin-cli --follow and the window's 关注此书, one procedure: the book is
// followed as soon as its page is read (its options changed when it is
// followed already), fetched as a check fetches (what is whole stays, a
// .part resumes) through `fetch`, into its stored folder when it has one,
// and the fetch is recorded as its first check (RecordOutcome).
FollowEnd FollowAndFetch(const SettingsLocation& where, const FollowRequest& request,
                         BookDownloadOptions options, const FollowFetcher& fetch);

// Writes what a check learned of `checked` (its title, count, times, error,
// notice) into the book of its address, keeping the rest as the list has
// it now; nothing when that book is no longer followed.
bool RecordCheck(const SettingsLocation& where, const FollowedBook& checked, Text* problem);

// Follows the book, or updates the options of the book of that address;
// fetching what is missing now is the caller's next step (a check).
bool FollowBook(const SettingsLocation& where, FollowedBook book, Text* problem);
// Forgets the book of that address or folder; its files stay. false with
// *problem when no such book is followed or the list cannot be written.
bool UnfollowBook(const SettingsLocation& where, const Text& addressOrFolder, Text* problem);

}  // namespace kestrin
