#include "app/following.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "app/options.h"
#include "app/window_scale.h"
#include "host/controls.h"
#include "host/files.h"
#include "host/message.h"
#include "host/stop_signal.h"
#include "job/follow_check.h"
#include "job/follow_schedule.h"

namespace kestrin {

SettingsLocation FollowingBeside(const SettingsLocation& settings) {
  return {settings.folder, kFollowingFileName};
}

void RepairScheduleAtStart(const WindowOptions& options) {
  const SettingsLocation list = FollowingBeside(options.Settings());
  if (list.folder.empty() || !FileExists(JoinPath(list.folder, list.name))) return;
  RepairSchedule(options.Settings(), options.Schedule());
}

bool StartFollowRun(JobControl& runs, const WindowOptions& options) {
  // As the window stands at the click, read on its thread.
  FollowRequest request;
  request.book.address = GetControlText(Control::编辑框1);
  request.book.pauseSeconds = ToInteger(GetControlText(Control::编辑框2));
  if (request.book.pauseSeconds < 0) request.book.pauseSeconds = 0;
  request.book.retry = options.Checked(OptionId::kRetry);
  request.book.m4b = options.Checked(OptionId::kJoinBook);
  // The window has no fields for them yet: a follow again keeps them.
  request.keepStoredTrim = true;
  const SettingsLocation settings = options.Settings();
  const SettingsLocation where = FollowingBeside(settings);
  const ScheduleSetup schedule = options.Schedule();
  return runs.StartRun(
      [request, where, settings, schedule](const BookDownloadOptions& run) mutable {
        auto followed = std::make_shared<Text>();  // the closing line; empty: not followed
        auto problem = std::make_shared<Text>();   // why it could not be
        request.onBookPage = [settings, schedule, followed, problem](const FollowEnd& sofar) {
          if (!sofar.followed) {
            *problem = ConcatText("无法关注：", sofar.problem);
            return;
          }
          // The first book followed sets the daily check up.
          RepairSchedule(settings, schedule);
          *followed = sofar.line;
        };
        bool fetched = false;
        const FollowEnd end = FollowAndFetch(
            where, request, run, [&fetched, followed, problem](const BookDownloadOptions& options) {
              fetched = true;
              BookDownloadOptions fetch = options;
              auto bookFileError = std::make_shared<Text>();
              // The closing message says it was followed, above what the
              // options add (the book file's line among them).
              fetch.closingNote = [note = std::move(fetch.closingNote), followed, problem,
                                   bookFileError](const BookDownloadResult& result) {
                Text text = followed->empty() ? *problem : *followed;
                const Text more = note ? note(result) : Text();
                *bookFileError = BookFileFailure(more);
                if (!more.empty()) text += text.empty() ? more : "\n" + more;
                return text;
              };
              FollowFetch done;
              done.result = RunBookDownload(fetch);
              done.bookFileError = *bookFileError;
              return done;
            });
        // Another run holds the followed book's folder: nothing was fetched,
        // and the label says so as for a download into a busy folder.
        if (!fetched && end.outcome == FollowOutcome::kBusy)
          SetControlText(Control::透明标签3, kBusyFolderStatus);
      },
      true);
}

Text FollowingTime(std::int64_t secondsSince1970) {
  if (secondsSince1970 <= 0) return "从未检查";
  const std::time_t when = static_cast<std::time_t>(secondsSince1970);
  // The window's thread only: localtime's buffer is not shared here.
  const std::tm* local = std::localtime(&when);
  char text[32] = {};
  if (local == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", local) == 0) return "?";
  return Text(text);
}

std::vector<FollowingRow> FollowingRows(const FollowList& list) {
  std::vector<FollowingRow> rows;
  for (const FollowedBook& book : list.books) {
    FollowingRow row;
    row.address = book.address;
    row.folder = book.folder;
    row.cells[0] = book.title.empty() ? book.address : book.title;
    const Text onDisk = ToText(WholeEpisodesOnDisk(book));
    row.cells[1] = book.episodeCount > 0
                       ? ConcatText("已下载 ", onDisk, "/", ToText(book.episodeCount), " 集")
                       : ConcatText("已下载 ", onDisk, " 集");
    row.cells[2] = FollowingTime(book.lastCheck);
    row.cells[3] = book.lastError;
    // A book whose checks fail stays followed: when it last went well shows.
    if (!book.lastError.empty() && book.lastSuccess > 0)
      row.cells[3] += ConcatText("（上次成功 ", FollowingTime(book.lastSuccess), "）");
    rows.push_back(std::move(row));
  }
  return rows;
}

ScreenBox FollowingPlacement(const ScreenBox& client, int width, int height,
                             const ScreenBox& workArea, int dpi) {
  int x = client.x + client.width / 2 - width / 2;
  int y = client.y + ScaledControlBox(Control::透明标签4, dpi).top;
  x = std::max(workArea.x, std::min(x, workArea.x + workArea.width - width));
  y = std::max(workArea.y, std::min(y, workArea.y + workArea.height - height));
  return {x, y, width, height};
}

int KeptSelection(const std::vector<Text>& shown, int selected,
                  const std::vector<FollowingRow>& rows) {
  if (selected < 0 || selected >= static_cast<int>(shown.size())) return -1;
  // The selection follows its book, not its place.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].address == shown[static_cast<std::size_t>(selected)]) return static_cast<int>(r);
  }
  return -1;
}

FollowingList::FollowingList(const WindowOptions& options, JobControl& runs)
    : options_(options), runs_(runs) {
  // A run's end may have followed the first book (and set the schedule up).
  runs_.SetOnRunEnd([this] {
    checking_ = false;
    Changed(true);
  });
}

void FollowingList::Open(std::function<void()> changed) {
  changed_ = std::move(changed);
  problem_.clear();
  Reload();
  ReadSchedule();
}

void FollowingList::Close() {
  changed_ = nullptr;
  rows_.clear();
}

void FollowingList::Reload() {
  FollowList list;
  Text problem;
  LoadFollowList(FollowingBeside(options_.Settings()), &list, &problem);
  if (!problem.empty()) problem_ = problem;
  rows_ = FollowingRows(list);
  // The line goes with the last book; it comes back from the system.
  if (rows_.empty()) scheduleLine_.clear();
}

void FollowingList::ReadSchedule() {
  Text badTime;
  time_ = ScheduleTime{};
  LoadScheduleTime(options_.Settings(), &time_, &badTime);
  scheduleLine_.clear();
  if (rows_.empty()) return;
  scheduleLine_ = kestrin::ScheduleLine(ReadUserSchedule(options_.Schedule()), static_cast<int>(rows_.size()),
                                        static_cast<std::int64_t>(std::time(nullptr)));
}

Text FollowingList::TimeText() const { return ScheduleTimeText(time_); }

bool FollowingList::SetTime(const Text& typed) {
  ScheduleTime time;
  if (!ParseScheduleTime(TrimBothEnds(typed), &time)) {
    problem_ = ConcatText("检查时间应为 HH:MM（例如 08:00），仍是 ", TimeText());
    Changed();
    return false;
  }
  problem_.clear();
  if (time.hour == time_.hour && time.minute == time_.minute) return true;  // as it stands
  if (!SaveScheduleTime(options_.Settings(), time)) {
    problem_ = ConcatText("无法保存检查时间：", LastFileError());
    Changed();
    return false;
  }
  RepairSchedule(options_.Settings(), options_.Schedule());
  Changed(true);
  return true;
}

Text FollowingList::TimeTyped(const Text& typed) {
  if (typed != TimeText())
    SetTime(typed);  // the list calls back with the new line, or says why not
  return TimeText();
}

bool FollowingList::Escape() {
  if (!checking_ || !runs_.Running()) {
    checking_ = false;
    return false;
  }
  runs_.OnStartStopClicked();  // the window's button says 停止下载: this is its click
  checking_ = false;
  return true;
}

void FollowingList::Changed(bool schedule) {
  if (!changed_) return;  // the dialog is closed: nothing to read
  Reload();
  if (schedule) ReadSchedule();
  changed_();
}

bool FollowingList::Enabled(FollowingButton button, int selected) const {
  if (button == FollowingButton::kCheckNow) return !runs_.RoutineRunning() && !rows_.empty();
  return selected >= 0 && selected < static_cast<int>(rows_.size());
}

bool FollowingList::Press(FollowingButton button, int selected) {
  if (button == FollowingButton::kCheckNow && runs_.RoutineRunning()) {
    // A download began after the dialog last looked.
    problem_ = "正在下载：停止后再检查";
    if (changed_) changed_();
    return false;
  }
  if (!Enabled(button, selected)) return false;
  problem_.clear();
  const SettingsLocation where = FollowingBeside(options_.Settings());
  switch (button) {
    case FollowingButton::kCheckNow: {
      // After each book the list shows its new state; the labels say how the
      // book went, and the closing message sums up, as kestrin-cli --update.
      FollowingList* self = this;
      const bool started = runs_.StartRun(
          [where, self](const BookDownloadOptions& run) {
            FollowCheckOptions check;
            check.base = run;
            check.bookFileProgress = run.progress;
            Text problem;
            const std::vector<FollowCheck> checks = UpdateFollowedBooks(
                where, check,
                [self, where](const FollowedBook& book, const FollowCheck& done) {
                  SetControlText(Control::透明标签3, done.line);
                  // A notice per book that earned one, only while the
                  // listener looks elsewhere: in front, the labels say it.
                  CallOnOwner(InstalledControlSurface(), [self, where, book, done] {
                    if (!self->options_.WindowInFront()) {
                      const WindowOptions& options = self->options_;
                      NotifyFollowCheck(where, book, done, static_cast<std::int64_t>(std::time(nullptr)),
                                        [&options](const Notice& notice) { return options.Notify(notice); });
                    }
                    self->Changed();
                  });
                },
                &problem);
            if (StopRequested()) return;
            Text summary;
            for (const FollowCheck& done : checks) {
              if (!summary.empty()) summary += "\n";
              summary += done.line;
            }
            if (!problem.empty()) summary += summary.empty() ? problem : "\n" + problem;
            if (summary.empty()) summary = "没有关注的书";
            ShowMessage(summary, 0);
          },
          false);
      checking_ = started;
      if (started && changed_) changed_();  // 立即检查 waits for the run's end
      return started;
    }
    case FollowingButton::kUnfollow: {
      Text problem;
      const bool done = UnfollowBook(where, rows_[selected].address, &problem);
      if (!done) problem_ = problem;
      // The last book unfollowed takes the daily check away.
      RepairSchedule(options_.Settings(), options_.Schedule());
      Changed(true);
      return done;
    }
    case FollowingButton::kOpenFolder:
      if (options_.OpenFolderOf(rows_[selected].folder)) return true;
      problem_ = ConcatText("无法打开文件夹：", rows_[selected].folder);
      if (changed_) changed_();
      return false;
  }
  return false;
}

}  // namespace kestrin
