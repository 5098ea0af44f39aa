// The window's options menu, the same on both toolkits: one table of its
// items, the options remembered in the user's settings file, and what the
// checked ones do to a run.
//
// Every item is off unless the user turned it on: with no settings file the
// window and its run are exactly the designed ones. A run takes the options
// as they are at its start; a change during a run counts from the next.
#pragma once

#include <functional>

#include "app/job_control.h"
#include "host/controls.h"
#include "desktop/notice.h"
#include "host/settings_path.h"
#include "desktop/user_schedule.h"
#include "job/book_download.h"
#include "text/text.h"

namespace kestrin {

// An item's id is its row in kOptionsMenu (checked below).
enum class OptionId {
  kSkipExisting,   // only the episodes not there yet; a .part resumes
  kRetry,          // retries as kestrin-cli's --retries 3, Retry-After, the refusal streak
  kJoinBook,       // the book file (.m4b) after a book whose every episode is there
  kOpenFolder,     // the book folder opens after the closing message
  kFollowBook,     // follows the book in 网址 with these options, and fetches what is missing
  kFollowing,      // the list of followed books (app/following.h)
  kOpenDownloads,  // opens the folder the books go to
  kAbout,          // name, version, licence
};

// kMarkedCommand: a command whose item shows a check while
// WindowOptions::Marked says so (关注此书: the book in 网址 is followed).
enum class OptionKind { kCheck, kCommand, kMarkedCommand };

struct OptionItem {
  OptionId id;
  OptionKind kind;
  const char* caption;  // code page 936
  // Check items: the key in the settings file's [options] section ("1"/"0").
  const char* key;
  bool separatorBefore;
  // Check items that act after a book that reached its closing message
  // (whole or with failed episodes): what they did or why not, a line for
  // the message (empty: nothing to say). Called on the worker thread, in its
  // run, before the message; `progress` is the window's bar. nullptr: none.
  Text (*afterBook)(const BookDownloadResult& result, const DownloadProgress& progress);
};

inline constexpr char kSettingsSection[] = "options";

// 完成后合并为一本有声书: the book file as kestrin-cli's --m4b makes it
// (job/book_file_plan.h), the status label saying so while it is written.
// "已合并为 <name>.m4b", the reason there is none, or nothing after a stop.
Text JoinBookFile(const BookDownloadResult& result, const DownloadProgress& progress);
// How JoinBookFile's line begins when the join itself failed.
inline constexpr char kBookFileFailed[] = "无法生成有声书文件";
// The line of a closing note that says the book file failed
// ("无法生成有声书文件：…"); empty: none did.
Text BookFileFailure(const Text& note);

inline constexpr OptionItem kOptionsMenu[] = {
    {OptionId::kSkipExisting, OptionKind::kCheck, "跳过已下载的集（只下载缺少的）",
     "skip_existing", false, nullptr},
    {OptionId::kRetry, OptionKind::kCheck, "失败时自动重试", "retry", false, nullptr},
    {OptionId::kJoinBook, OptionKind::kCheck, "完成后合并为一本有声书（.m4b）", "m4b", false,
     JoinBookFile},
    {OptionId::kOpenFolder, OptionKind::kCheck, "完成后打开文件夹", "open_folder", false, nullptr},
    {OptionId::kFollowBook, OptionKind::kMarkedCommand, "关注此书（有新集时自动下载）", nullptr, true,
     nullptr},
    {OptionId::kFollowing, OptionKind::kCommand, "关注的书…", nullptr, false, nullptr},
    {OptionId::kOpenDownloads, OptionKind::kCommand, "打开下载文件夹", nullptr, true, nullptr},
    {OptionId::kAbout, OptionKind::kCommand, "关于 Kestrin", nullptr, true, nullptr},
};
inline constexpr int kOptionItemCount = sizeof kOptionsMenu / sizeof kOptionsMenu[0];

constexpr bool EveryRowIsItsId() {
  for (int row = 0; row < kOptionItemCount; ++row) {
    if (static_cast<int>(kOptionsMenu[row].id) != row) return false;
  }
  return true;
}
static_assert(EveryRowIsItsId(), "kOptionsMenu's rows follow OptionId's order");

inline constexpr const OptionItem& OptionRow(OptionId id) {
  return kOptionsMenu[static_cast<int>(id)];
}

// The settings kestrin-cli's --retries 3 gives a run.
inline constexpr int kOptionRetries = 3;
inline constexpr int kOptionRefusalStreak = 3;

// The about box: its parts, for a toolkit's own about dialog, and the same
// as one text for a plain message box.
inline constexpr char kAboutTitle[] = "关于 Kestrin";
inline constexpr char kAboutName[] = "Kestrin 小说下载";
inline constexpr char kAboutComments[] = "下载有声书的每一集，每本书一个文件夹。";
inline constexpr char kAboutCopyright[] = "Copyright (c) 2026 Kestrin developers";
inline constexpr char kAboutLicence[] =
    "MIT 许可证发布：可自由使用、复制、修改和分发，不提供任何担保。";
inline constexpr char kAboutWebsite[] = "https://kestrin.example.org/";
Text AboutText();

// The closing message's line when episodes were there already.
Text SkippedLine(int skipped);

// What the command items need of their window; window thread. Each window
// implements it with its toolkit; what an item does is WindowOptions::Activate's.
class OptionsWindow {
 public:
  virtual ~OptionsWindow() = default;
  // A box owned by the window, with an OK button (the about box).
  virtual void ShowInformation(const Text& title, const Text& text) = 0;
  // The about box; a toolkit with an about dialog of its own shows that.
  virtual void ShowAbout() { ShowInformation(kAboutTitle, AboutText()); }
  // Opens the list of followed books, or brings it to the front.
  virtual void ShowFollowing() = 0;
  // The window's run object: the follow item's fetch is one of its runs.
  virtual JobControl& Runs() = 0;
  // Whether the listener is looking at Kestrin: the window, or a window of
  // its own (the list, a message), is the active one.
  virtual bool InFront() const = 0;
};

// Where the options come from and what opens a folder; the test variants
// name their own file and record the folders instead of opening them.
struct OptionsSetup {
  // Empty folder: UserSettingsLocation(). The list of followed books is
  // beside it (following.ini).
  SettingsLocation settings;
  // Empty: OpenFolder (desktop/open_folder.h).
  std::function<bool(const Text& folder)> openFolder;
  // The daily check of the followed books (the test variants: a unit folder
  // of their own on Linux).
  ScheduleSetup schedule;
  // Empty: SendNotice (desktop/notice.h); the test variants record them.
  std::function<bool(const Notice& notice)> sendNotice;
};

class WindowOptions {
 public:
  // Reads the settings file: missing, unreadable or malformed, every item is
  // off and the file stays as it is.
  explicit WindowOptions(OptionsSetup setup = {});

  // The window the command items act on; before it is set they do nothing.
  void SetWindow(OptionsWindow* window) { window_ = window; }

  bool Checked(OptionId id) const { return checked_[static_cast<int>(id)]; }
  // Whether the item shows a check now: a check item when it is on;
  // 关注此书 while the address in 网址 is followed (window thread).
  bool Marked(OptionId id) const;
  // Whether the item can be used now (a menu greys it otherwise): 关注此书
  // starts a run, so not while one is under way.
  bool Available(OptionId id) const;
  // The user clicked the item (window thread): every item's work is here.
  // A check item flips and is written to the settings file (false: it could
  // not be, the change holds for this window only); a command runs (false:
  // it could not; 关注此书 while a run is under way starts nothing).
  bool Activate(OptionId id);

  // What the checked items do to a run, at its start (window thread). What
  // the run then does on its own thread reaches the window through
  // `surface`, only while the run is not stopped.
  void ApplyTo(BookDownloadOptions* run, ControlSurface* surface) const;

  const SettingsLocation& Settings() const { return setup_.settings; }
  const ScheduleSetup& Schedule() const { return setup_.schedule; }
  // Whether the window (or a window of its own) is the active one.
  bool WindowInFront() const { return window_ != nullptr && window_->InFront(); }
  // Sends a notice as the window does (the test variants record it).
  bool Notify(const Notice& notice) const { return setup_.sendNotice(notice); }
  // Opens a folder as the window does (the test variants record it).
  bool OpenFolderOf(const Text& folder) const { return setup_.openFolder(folder); }

 private:
  OptionsSetup setup_;
  OptionsWindow* window_ = nullptr;
  bool checked_[kOptionItemCount] = {};
};

}  // namespace kestrin
