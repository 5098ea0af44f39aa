// The books a person follows: each is checked later for new episodes, which
// are then fetched into its folder (job/follow_check.h).
//
// The list lives per user beside the settings file, in its INI format
// (host/settings_path.h: FollowingLocation()), one section a book:
//
//   [book1]
//   address=http://host/book/123.html
//   folder=/home/me/Downloads/书名
//   title=书名
//   pause=3
//   retry=1
//   m4b=0
//   skipIntro=auto
//   skipOutro=20
//   lastCheck=1796000000
//   ...
//
// Written whole under a temporary name and renamed (never half written), and
// never silently replaced: a file that cannot be understood is set aside as
// "following.ini.broken" and said so.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <variant>
#include <vector>

#include "host/settings_path.h"
#include "text/text.h"

namespace kestrin {

struct FollowedBook {
  Text address;  // the book page's address: the key (compared as given, trimmed)
  Text folder;   // the book folder, full path (code page 936)
  Text title;
  int pauseSeconds = 3;  // the pause it is fetched with
  bool retry = false;    // retries as the window's 失败时自动重试 / kestrin-cli --retries 3
  bool m4b = false;      // bring <title>.m4b up to date after a check
  std::int64_t lastCheck = 0;  // seconds since 1970 (UTC); 0: never checked
  std::int64_t lastSuccess = 0;
  std::int64_t failingSince = 0;  // first failed check of the current failing run; 0: not failing
  int episodeCount = 0;           // the site's count at the last check that read it
  Text lastError;                 // one line; empty when the last check succeeded
  bool failureNoticed = false;    // the "failing for 3 days" notice was sent for this failing run
  // The intro and outro its book file leaves out, whole seconds (0 to 600;
  // the intro -1: found by itself), as keys skipIntro ("auto") and skipOutro.
  int skipIntro = 0;
  int skipOutro = 0;
  // The phone feed's fixed time in the past (seconds since 1970, UTC): episode
  // n is dated feedEpoch + n minutes, so dates rise with n whatever order the
  // files came in. Set once when the book is first followed; 0: an older list
  // (the feed then takes a fixed date of its own).
  std::int64_t feedEpoch = 0;

  bool operator==(const FollowedBook&) const = default;
};

// Who sets a field, which decides what each change of the list copies:
enum class FollowFieldKind {
  kKey,      // the address: how a book is found; required
  kPlace,    // the folder: set by a follow; required
  kOption,   // set by a follow (kestrin-cli's options, the window's items)
  kLearned,  // what the book page said: a follow keeps it unless it knows it
             // (text not empty, number above 0); a check records it
  kCheck,    // what the last check came to: recorded by a check alone
};

using FollowMember = std::variant<Text FollowedBook::*, int FollowedBook::*,
                                  std::int64_t FollowedBook::*, bool FollowedBook::*>;

// How a field's value is written in the file.
enum class FollowFormat {
  kPlain,       // the member's own: digits, 0 or 1, UTF-8 text
  kSkipIntro,   // whole seconds or "auto" (kAutoIntro), left out when 0
  kSkipOutro,   // whole seconds, left out when 0
};

struct FollowField {
  const char* key;  // in the book's section of following.ini
  FollowFieldKind kind;
  FollowMember member;
  FollowFormat format = FollowFormat::kPlain;
};

// Every field of FollowedBook, once: reading and saving the file, a follow
// and a check's record all walk this table, so a new field is one row here
// (and its member above). Saved in this order; an empty text is left out,
// a missing key reads as the member's default (an older list).
inline constexpr FollowField kFollowFields[] = {
    {"address", FollowFieldKind::kKey, &FollowedBook::address},
    {"folder", FollowFieldKind::kPlace, &FollowedBook::folder},
    {"title", FollowFieldKind::kLearned, &FollowedBook::title},
    {"pause", FollowFieldKind::kOption, &FollowedBook::pauseSeconds},
    {"retry", FollowFieldKind::kOption, &FollowedBook::retry},
    {"m4b", FollowFieldKind::kOption, &FollowedBook::m4b},
    {"lastCheck", FollowFieldKind::kCheck, &FollowedBook::lastCheck},
    {"lastSuccess", FollowFieldKind::kCheck, &FollowedBook::lastSuccess},
    {"failingSince", FollowFieldKind::kCheck, &FollowedBook::failingSince},
    {"episodeCount", FollowFieldKind::kLearned, &FollowedBook::episodeCount},
    {"lastError", FollowFieldKind::kCheck, &FollowedBook::lastError},
    {"failureNoticed", FollowFieldKind::kCheck, &FollowedBook::failureNoticed},
    {"skipIntro", FollowFieldKind::kOption, &FollowedBook::skipIntro, FollowFormat::kSkipIntro},
    {"skipOutro", FollowFieldKind::kOption, &FollowedBook::skipOutro, FollowFormat::kSkipOutro},
    // Set once, when the book is first followed; a follow again keeps it.
    {"feedEpoch", FollowFieldKind::kLearned, &FollowedBook::feedEpoch},
};

// Copies into `to` the fields of `from` whose kind is one of `kinds`; a
// kLearned field only when `from` knows it (text not empty, number above 0).
void CopyFollowFields(const FollowedBook& from, FollowedBook* to,
                      std::initializer_list<FollowFieldKind> kinds);

struct FollowList {
  std::vector<FollowedBook> books;
};

// The retries a followed book with `retry` on is fetched with.
inline constexpr int kFollowRetries = 3;

// The book of that address (trimmed, compared as given) or, failing that, of
// that folder; null when none.
FollowedBook* FindFollowed(FollowList* list, const Text& addressOrFolder);

// `where`: FollowingLocation(), or a test's own folder and name.
// load: a missing file is an empty list; a malformed one is renamed to
// "<name>.broken" (replacing an older one), *problem says so, and the list
// is empty (true). false only when the file can be neither read nor set aside.
bool LoadFollowList(const SettingsLocation& where, FollowList* list, Text* problem);
// The list at `where`, reading only: a missing file is an empty list; false
// when the file cannot be read or understood, which stays as it is (the next
// LoadFollowList sets a malformed one aside and says so).
bool ReadFollowList(const SettingsLocation& where, FollowList* list);
// Whether the list at `where` holds the book of that address (trimmed),
// reading only (ReadFollowList).
bool IsFollowed(const SettingsLocation& where, const Text& address);

// The list's one writer: every change of following.ini (a follow, an
// unfollow, a check's record, a notice's mark) is this one step, taken under
// the list's lock: read afresh, changed, written whole under a temporary
// name and renamed. Two programs or threads changing it at once (a scheduled
// check, a follow in the window) never lose each other's change. `change`
// returns false to write nothing. false (with *problem) when the list cannot
// be read or written.
bool ChangeList(const SettingsLocation& where, const std::function<bool(FollowList*)>& change,
                Text* problem);

// Whole "<n>.m4a" files in the folder (the count shown as 已下载 n/N 集):
// from 1 up to the last checked count, those present and not cut off.
int WholeEpisodesOnDisk(const FollowedBook& book);

}  // namespace kestrin
