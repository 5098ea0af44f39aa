#include "job/book_file_plan.h"

#include "host/files.h"
#include "job/safe_name.h"

namespace kestrin {

BookFilePlan PlanBookFile(const BookDownloadResult& result) {
  BookFilePlan plan;
  switch (result.outcome) {
    case BookOutcome::kStopped: return plan;
    case BookOutcome::kBusy:
      plan.reason = ConcatText(kBusyFolderStatus, "，未生成有声书文件");
      return plan;
    case BookOutcome::kBookPageFailed:
      plan.reason = "无法读取书籍页面，未生成有声书文件";
      return plan;
    case BookOutcome::kEpisodesFailed:
    case BookOutcome::kRefused: {
      long long missing = static_cast<long long>(result.failedEpisodes.size());
      if (result.outcome == BookOutcome::kRefused && result.firstNotTried > 0)
        missing += static_cast<long long>(result.episodeCount) - result.firstNotTried + 1;
      plan.reason =
          ConcatText("有 ", ToText(static_cast<int>(missing)), " 集未下载，未生成有声书文件");
      return plan;
    }
    case BookOutcome::kComplete: break;
  }
  if (result.episodeCount <= 0) {
    plan.reason = "本书没有剧集，未生成有声书文件";
    return plan;
  }
  for (int n = 1; n <= result.episodeCount; ++n) {
    plan.request.episodes.push_back(JoinPath(result.bookFolder, EpisodeFileName(n)));
  }
  plan.fileName = SafeFileName(result.title, ".m4b");
  // An untitled book's episodes lie in the downloads folder itself.
  if (plan.fileName.empty()) plan.fileName = "book.m4b";
  plan.request.title = result.title;
  plan.request.address = result.address;
  plan.request.outputPath = JoinPath(result.bookFolder, plan.fileName);
  plan.join = true;
  return plan;
}

}  // namespace kestrin
