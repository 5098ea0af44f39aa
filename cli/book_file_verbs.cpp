/*
 * Joins episodes into one book file for the command line. JoinBook builds its plan from a finished
 * download and JoinFolder builds one from the regular files of a folder; both hand the plan's
 * request to WritePlanned. WritePlanned applies the --skip trims, drives the console progress bar,
 * writes under the stop scope and says the outcome. A plan that declines to join ends with its
 * reason and nothing is written.
 */
#include "cli/book_file_verbs.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "desktop/keep_awake.h"
#include "host/text_encoding.h"
#include "job/book_file_plan.h"
#include "media/book_file.h"

namespace kestrin::cli {
namespace {

// Writes the planned book file on this thread, whose run is `stop`, with the
// progress bar on a terminal; says how it went.
BookFileEnd WritePlanned(const Plan& plan, Console& console, StopSignal& stop,
                         BookFileRequest request) {
  const Text path = request.outputPath;
  if (plan.args.skipGiven) {
    SharedIntro found;
    // Under auto the intro is found across the episodes and reported in `found`, which is only
    // said when the intro was asked for as auto.
    request.trim = ResolveTrim({plan.args.skipIntro, plan.args.skipOutro}, request.episodes, &found);
    if (plan.args.skipIntro == kAutoIntro) SayLine(plan, console, SharedIntroLine(found));
  }
  request.progress = [&console](std::int64_t written, std::int64_t total) {
    console.Progress(written, total);
  };
  BookFileResult result;
  {
    // The scope holds only for the write, so WriteBookFile can see a stop on this thread; it ends
    // before the progress bar is cleared.
    ScopedStopSignal scope(&stop);
    result = WriteBookFile(request);
  }
  // Cleared before any line is said, so the lines below do not land on the bar.
  console.ClearProgress();
  BookFileEnd end;
  if (result.trimChanged) SayLine(plan, console, TrimChangedLine());
  for (std::size_t i : result.keptWhole) SayLine(plan, console, KeptWholeLine(i));
  if (result.written) {
    // The path is set only here, so an empty end.path means no file was written; JoinFolder's
    // status relies on this.
    end.path = path;
    SayLine(plan, console, ConcatText("已生成有声书文件：", path));
  } else if (result.stopped || stop.StopRequested()) {
    end.stopped = true;
  } else {
    end.refused = true;
    end.error = ConcatText("无法生成有声书文件：", result.error);
    SayLine(plan, console, end.error);
  }
  return end;
}

}  // namespace

BookFileEnd JoinBook(const Plan& plan, const BookDownloadResult& result, Console& console,
                     StopSignal& stop) {
  BookFilePlan join = PlanBookFile(result);
  BookFileEnd end;
  // The plan declined, for instance because the book is not whole; its reason becomes the error.
  if (!join.join) {
    end.error = join.reason;
    // A book page that failed has been said by the job already.
    if (result.outcome != BookOutcome::kBookPageFailed) SayLine(plan, console, end.error);
    return end;
  }
  return WritePlanned(plan, console, stop, std::move(join.request));
}

int JoinFolder(Plan* planned, Console& console, StopSignal& stop) {
  const Plan& plan = *planned;
  const std::filesystem::path folder = std::filesystem::u8path(plan.joinFolderUtf8);
  std::vector<std::string> names;
  std::error_code error;
  // The loop stops at the first directory error, which is checked after it; an entry whose type
  // cannot be read is skipped and its error ignored.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    const std::u8string name = it->path().filename().u8string();
    names.emplace_back(reinterpret_cast<const char*>(name.data()), name.size());
  }
  if (error) {
    console.PrintError("kestrin-cli: cannot read " + plan.joinFolderUtf8 + ": " + error.message());
    return kExitFailed;
  }
  Text title;
  const std::u8string name = folder.filename().u8string();
  Utf8ToText(std::string(reinterpret_cast<const char*>(name.data()), name.size()), &title);
  BookFilePlan join = PlanFolderBookFile(plan.joinFolder, title, EpisodeNumbers(names));
  if (!join.join) {
    console.PrintLine(TextToUtf8Lossy(join.reason));
    return kExitFailed;
  }
  // The system is held awake only while the file is written, not during the scan or planning.
  KeepAwake awake("kestrin-cli");
  awake.Hold();
  const BookFileEnd end = WritePlanned(plan, console, stop, std::move(join.request));
  awake.Release();
  if (end.stopped) return kExitStopped;  // said by EndRun
  return end.path.empty() ? kExitFailed : 0;
}

}  // namespace kestrin::cli
