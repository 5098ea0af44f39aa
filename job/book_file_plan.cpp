#include "job/book_file_plan.h"

#include <algorithm>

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

std::vector<int> EpisodeNumbers(const std::vector<std::string>& names) {
  std::vector<int> numbers;
  for (const std::string& name : names) {
    constexpr std::size_t kSuffix = sizeof kEpisodeExtension - 1;
    if (name.size() <= kSuffix ||
        name.compare(name.size() - kSuffix, kSuffix, kEpisodeExtension) != 0) {
      continue;
    }
    const std::string digits = name.substr(0, name.size() - kSuffix);
    // Up to 9 digits: beyond that no book reaches, and the number fits an int.
    if (digits.size() > 9 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    numbers.push_back(std::stoi(digits));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::vector<int> MissingEpisodes(const std::vector<int>& present, std::size_t limit,
                                 long long* count) {
  std::vector<int> missing;
  *count = 0;
  int next = 1;
  for (int n : present) {
    if (n < next) continue;  // a number given twice
    *count += n - next;
    for (; next < n && missing.size() < limit; ++next) missing.push_back(next);
    next = n + 1;
  }
  return missing;
}

BookFilePlan PlanFolderBookFile(const Text& folder, const Text& title,
                                const std::vector<int>& present) {
  BookFilePlan plan;
  if (present.empty()) {
    plan.reason = "文件夹里没有剧集（1.m4a、2.m4a……），未生成有声书文件";
    return plan;
  }
  constexpr std::size_t kMaxListed = 20;
  long long count = 0;
  const std::vector<int> missing = MissingEpisodes(present, kMaxListed, &count);
  if (count > 0) {
    Text list;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) list += "、";
      list += ToText(missing[i]);
    }
    if (count > static_cast<long long>(missing.size())) list += "……";
    plan.reason = ConcatText("缺少 ", ToText(static_cast<int>(count)), " 集：第 ", list,
                             " 集，未生成有声书文件");
    return plan;
  }
  for (int n = 1; n <= present.back(); ++n) {
    plan.request.episodes.push_back(JoinPath(folder, EpisodeFileName(n)));
  }
  plan.fileName = SafeFileName(title, ".m4b");
  if (plan.fileName.empty()) plan.fileName = "book.m4b";
  plan.request.title = title;
  plan.request.outputPath = JoinPath(folder, plan.fileName);
  plan.join = true;
  return plan;
}

}  // namespace kestrin
