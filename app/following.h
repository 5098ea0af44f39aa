// The window's followed books, the same on both toolkits: what 关注此书 and
// the list's buttons do, the list's rows, and the list dialog's design.
//
// Nothing here reads or writes following.ini until a person uses one of the
// two items: with nothing followed the window is the designed one.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/job_control.h"
#include "app/options.h"
#include "app/window_design.h"
#include "desktop/user_schedule.h"
#include "job/followed_books.h"
#include "text/text.h"

namespace kestrin {

// following.ini beside the window's settings file (the test variants name
// their own folder).
SettingsLocation FollowingBeside(const SettingsLocation& settings);

// Makes the daily check agree with the list (job/follow_schedule.h) when
// the window starts: only where a list was ever written, so that with
// nothing followed the window touches nothing of the system's. Window thread.
void RepairScheduleAtStart(const WindowOptions& options);

// 关注此书: a run of `runs`, with the window's options, that fetches the book
// whose address is in 网址 as kestrin-cli's --follow does (the episodes not
// there yet, a .part resumed) and follows it once its page has been read:
// with the pause in 编辑框2, and 失败时自动重试 and the .m4b item as they
// are. The closing message says 已关注：<title>（共 N 集）. false when a run is
// under way (nothing starts).
bool StartFollowRun(JobControl& runs, const WindowOptions& options);

// ---- The list dialog ---------------------------------------------------------

inline constexpr char kFollowingTitle[] = "关注的书";

// The columns, their widths in pixels of a 96-DPI screen.
struct FollowingColumn {
  const char* caption;
  int width;
};
inline constexpr FollowingColumn kFollowingColumns[] = {
    {"书名", 160}, {"已下载", 120}, {"上次检查", 140}, {"上次错误", 200}};
inline constexpr int kFollowingColumnCount = 4;

enum class FollowingButton { kCheckNow, kUnfollow, kOpenFolder };
inline constexpr const char* kFollowingButtons[] = {"立即检查", "取消关注", "打开文件夹"};
inline constexpr int kFollowingButtonCount = 3;

// The daily check's hour, at the bottom row's left: the caption, the field
// (HH:MM, kept when Enter is pressed in it or it loses the focus).
inline constexpr char kFollowingTimeCaption[] = "每天检查时间";
inline constexpr int kFollowingTimeCaptionWidth = 84;
inline constexpr int kFollowingTimeFieldWidth = 56;

// The dialog at 96 DPI (scaled as the main window is, app/window_scale.h):
// the list fills the client area above a line on the schedule (when the
// next check comes), a line on what went wrong (only then) and one row that
// holds the hour at its left and the buttons at its right.
inline constexpr int kFollowingClientWidth = 640;
inline constexpr int kFollowingClientHeight = 300;
inline constexpr int kFollowingMargin = 8;
inline constexpr int kFollowingButtonWidth = 96;
inline constexpr int kFollowingButtonHeight = 28;

// A row of the list: the book's key and folder, and the four cells
// (title, "已下载 n/N 集", the last check, the last error).
struct FollowingRow {
  Text address;
  Text folder;
  Text cells[kFollowingColumnCount];
};

// The rows of `list` in its order. The count on disk is read from each folder.
std::vector<FollowingRow> FollowingRows(const FollowList& list);

// A box on the screen, in pixels.
struct ScreenBox {
  int x, y, width, height;
};

// Where the dialog of that size goes: over the lower part of the main
// window (its client area at `client`), centred, its top at 透明标签4's,
// so that the window's button, labels and bar stay in sight while 立即检查
// runs; moved into the screen's work area where it would leave it.
ScreenBox FollowingPlacement(const ScreenBox& client, int width, int height,
                             const ScreenBox& workArea, int dpi);

// The row to select after the rows were read again: the one of the book
// that was selected (`shown`: the addresses as the view held them,
// `selected` its selected row, -1: none), wherever it went; -1 when it is
// gone or none was.
int KeptSelection(const std::vector<Text>& shown, int selected,
                  const std::vector<FollowingRow>& rows);

// A time of the list ("2026-12-13 08:00", local time); 0: "从未检查".
Text FollowingTime(std::int64_t secondsSince1970);

// The dialog's model, owned by the window for its whole life; window thread.
class FollowingList {
 public:
  // `options` and `runs` outlive the object.
  FollowingList(const WindowOptions& options, JobControl& runs);
  FollowingList(const FollowingList&) = delete;
  FollowingList& operator=(const FollowingList&) = delete;

  // The dialog opened: the list is read (a malformed file is set aside, and
  // Problem says so), and `changed` is called from now on whenever the rows
  // may have changed (after each book of a check, at each run's end).
  void Open(std::function<void()> changed);
  // The dialog closed: nothing more is read for it.
  void Close();

  const std::vector<FollowingRow>& Rows() const { return rows_; }
  // The settings and the schedule's setup (手机收听… keeps the feed's beside them).
  const WindowOptions& Options() const { return options_; }
  // When the next daily check comes, or why there is none (empty while
  // nothing is followed).
  const Text& ScheduleLine() const { return scheduleLine_; }
  // The hour of the daily check, "08:00".
  Text TimeText() const;
  // The hour typed in the dialog: kept as [follow] time and the schedule
  // moved to it. false, Problem saying why, for anything but HH:MM.
  bool SetTime(const Text& typed);
  // The hour's field was left or Enter pressed in it: a new hour is kept
  // (SetTime). What the field shows then: the kept hour.
  Text TimeTyped(const Text& typed);
  // What went wrong last (the list unreadable, a folder that would not
  // open); empty: nothing.
  const Text& Problem() const { return problem_; }

  // Whether the button can be pressed with row `selected` (-1: none):
  // 立即检查 while no run is under way and a book is followed; the others
  // with a row selected.
  bool Enabled(FollowingButton button, int selected) const;
  // The button pressed. 立即检查 starts the check of every followed book as
  // a run of the window (progress in its labels, stopped by 停止下载 and by
  // the window's close); 取消关注 forgets the selected book, its files stay;
  // 打开文件夹 opens its folder. false: it did nothing (Problem says why
  // where there is something to say).
  bool Press(FollowingButton button, int selected);
  // Esc in the dialog: a check the list started (立即检查) stops, as
  // 停止下载 stops it (true: the dialog stays); a download of the main window
  // is not the list's to stop, so then the dialog closes (false).
  bool Escape();

 private:
  void Reload();
  // The schedule's line read again from the system (not after every book
  // of a check: on Windows that is a call to the Task Scheduler).
  void ReadSchedule();
  // The dialog told of new rows (and with `schedule`, a new schedule line).
  void Changed(bool schedule = false);

  const WindowOptions& options_;
  JobControl& runs_;
  std::function<void()> changed_;
  std::vector<FollowingRow> rows_;
  Text problem_;
  Text scheduleLine_;
  ScheduleTime time_;
  bool checking_ = false;  // the run under way is the list's 立即检查
};

}  // namespace kestrin
