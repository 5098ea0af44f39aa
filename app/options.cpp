#include "app/options.h"

#include <memory>

#include "app/following.h"
#include "desktop/open_folder.h"
#include "host/downloads_folder.h"
#include "host/files.h"
#include "host/ini_file.h"
#include "host/message.h"
#include "host/stop_signal.h"
#include "job/book_file_plan.h"
#include "kestrin_build.h"
#include "media/book_file.h"

namespace kestrin {

Text AboutText() {
  return ConcatText(kAboutName, " " KESTRIN_VERSION "\n\n", kAboutComments, "\n\n", kAboutCopyright,
                    "\n", kAboutLicence);
}

Text JoinBookFile(const BookDownloadResult& result, const DownloadProgress& progress) {
  BookFilePlan plan = PlanBookFile(result);
  if (!plan.join) return plan.reason;
  // The label is given back afterwards: the message comes after the join,
  // and the label then says how the last episode went, as without it.
  const Text status = GetControlText(Control::透明标签3);
  SetControlText(Control::透明标签3, "正在合并为有声书…");
  plan.request.progress = progress;
  const BookFileResult written = WriteBookFile(plan.request);
  if (written.stopped || StopRequested()) return Text();
  SetControlText(Control::透明标签3, status);
  if (!written.written) return ConcatText(kBookFileFailed, "：", written.error);
  return ConcatText("已合并为 ", plan.fileName);
}

Text BookFileFailure(const Text& note) {
  for (std::size_t start = 0; start < note.size();) {
    std::size_t end = note.find('\n', start);
    if (end == Text::npos) end = note.size();
    if (note.compare(start, sizeof kBookFileFailed - 1, kBookFileFailed) == 0)
      return note.substr(start, end - start);
    start = end + 1;
  }
  return Text();
}

Text SkippedLine(int skipped) { return ConcatText("跳过已下载的 ", ToText(skipped), " 集"); }

WindowOptions::WindowOptions(OptionsSetup setup) : setup_(std::move(setup)) {
  if (setup_.settings.folder.empty()) setup_.settings = UserSettingsLocation();
  if (!setup_.openFolder) setup_.openFolder = [](const Text& folder) { return OpenFolder(folder); };
  if (!setup_.sendNotice) setup_.sendNotice = [](const Notice& notice) { return SendNotice(notice); };
  if (setup_.settings.folder.empty()) return;
  const IniLoad load = LoadIniFile(JoinPath(setup_.settings.folder, setup_.settings.name));
  for (const OptionItem& item : kOptionsMenu) {
    if (item.kind != OptionKind::kCheck) continue;
    // Only "1" turns an item on: anything else leaves the designed window.
    checked_[static_cast<int>(item.id)] = load.file.Get(kSettingsSection, item.key) == "1";
  }
}

bool WindowOptions::Marked(OptionId id) const {
  if (OptionRow(id).kind == OptionKind::kCheck) return Checked(id);
  if (id == OptionId::kFollowBook)
    return IsFollowed(FollowingBeside(setup_.settings), GetControlText(Control::编辑框1));
  return false;
}

bool WindowOptions::Available(OptionId id) const {
  if (id == OptionId::kFollowBook) return window_ != nullptr && !window_->Runs().RoutineRunning();
  return true;
}

bool WindowOptions::Activate(OptionId id) {
  const OptionItem& item = OptionRow(id);
  if (item.kind == OptionKind::kCheck) {
    bool& checked = checked_[static_cast<int>(id)];
    checked = !checked;
    if (setup_.settings.folder.empty()) return false;
    return SetIniValue(setup_.settings.folder, setup_.settings.name, kSettingsSection, item.key,
                       checked ? "1" : "0");
  }
  switch (id) {
    case OptionId::kFollowBook:
      return window_ != nullptr && StartFollowRun(window_->Runs(), *this);
    case OptionId::kFollowing:
      if (window_ == nullptr) return false;
      window_->ShowFollowing();
      return true;
    case OptionId::kOpenDownloads:
      // The first run makes it; the user may look before that.
      return setup_.openFolder(MakeDownloadsFolder().folder);
    case OptionId::kAbout:
      if (window_ == nullptr) return false;
      window_->ShowAbout();
      return true;
    default:
      return false;
  }
}

void WindowOptions::ApplyTo(BookDownloadOptions* run, ControlSurface* surface) const {
  const bool skip = Checked(OptionId::kSkipExisting);
  if (skip) {
    run->skipExisting = true;
    run->continueParts = true;
  }
  if (Checked(OptionId::kRetry)) {
    run->retries = kOptionRetries;
    run->refusalStreak = kOptionRefusalStreak;
  }
  // The items that act after a book, in the menu's order.
  std::vector<Text (*)(const BookDownloadResult&, const DownloadProgress&)> afterBook;
  for (const OptionItem& item : kOptionsMenu) {
    if (item.afterBook != nullptr && Checked(item.id)) afterBook.push_back(item.afterBook);
  }
  if (skip || !afterBook.empty()) {
    // The run's progress is set before the options are applied (JobControl).
    run->closingNote = [skip, afterBook, progress = run->progress](const BookDownloadResult& result) {
      Text note;
      auto add = [&note](const Text& line) {
        if (line.empty()) return;
        if (!note.empty()) note += "\n";
        note += line;
      };
      if (skip && !result.skippedEpisodes.empty())
        add(SkippedLine(static_cast<int>(result.skippedEpisodes.size())));
      for (auto* hook : afterBook) add(hook(result, progress));
      return note;
    };
  }
  const bool refusals = run->refusalStreak > 0;
  const bool openFolder = Checked(OptionId::kOpenFolder);
  if (refusals || openFolder) {
    run->onBookEnd = [refusals, openFolder, surface, open = setup_.openFolder](
                         const BookDownloadResult& result) {
      if (refusals && result.outcome == BookOutcome::kRefused) {
        // The job ends such a book without a message; the window says why.
        ShowMessage(ConcatText("站点拒绝访问（HTTP ", ToText(result.refusalStatus), "），停止下载"),
                    0);
      }
      // A busy folder is another run's: this one started nothing there.
      if (!openFolder || result.bookFolder.empty() ||
          result.outcome == BookOutcome::kBookPageFailed || result.outcome == BookOutcome::kBusy)
        return;
      const Text folder = result.bookFolder;
      // On the window's thread, and not after a stop (the message's OK may
      // have come with the window's close).
      CallOnOwner(surface, [&] { open(folder); });
    };
  }
}

}  // namespace kestrin
