/*
 * Turns the end of a book run, or the episode files found in a folder, into a BookFilePlan: either
 * a join request listing "<n>.m4a" from 1 up with an output name made from the title, or a reason
 * line for why no book file is made. EpisodeNumbers and MissingEpisodes feed PlanFolderBookFile,
 * which needs every number from 1 to the highest present. Skip settings are parsed and printed in
 * seconds, and ResolveTrim turns them into milliseconds. An automatic intro is looked for across
 * the unbroken run of episodes from 1. The remaining functions build the status lines shown about
 * the trim.
 */
#include "job/book_file_plan.h"

#include <algorithm>
#include <filesystem>

#include "host/files.h"
#include "host/text_encoding.h"
#include "job/safe_name.h"

namespace kestrin {

// Only kComplete with at least one episode yields a join; a stopped run returns the plan
// untouched, with no reason at all.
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
      // For kRefused the untried tail counts too: 10 episodes, 2 failed and firstNotTried 7 give 2
      // + (10 − 7 + 1) = 6 missing.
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
  // The paths are listed, not checked: with no failed episode, each one was stored or skipped as
  // already there.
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
    // sizeof counts the terminating zero, so subtracting one leaves the length of ".m4a".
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

// Expects present sorted ascending and counts every gap below its highest number, listing at most
// limit of them: {2, 3, 6} gives count 3 and missing [1, 4, 5].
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
    // A count above what was listed gets a trailing "……" so the list is not read as complete.
    if (count > static_cast<long long>(missing.size())) list += "……";
    plan.reason = ConcatText("缺少 ", ToText(static_cast<int>(count)), " 集：第 ", list,
                             " 集，未生成有声书文件");
    return plan;
  }
  // With no gaps, present.back() is the episode count; unlike a run's plan, no address is set.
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

bool ParseSkipSeconds(const std::string& text, bool allowAuto, int* seconds) {
  if (allowAuto && text == "auto") {
    *seconds = kAutoIntro;
    return true;
  }
  // One to three digits, leading zeros allowed, then bounded by kMaxSkipSeconds.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int value = std::stoi(text);
  if (value > kMaxSkipSeconds) return false;
  *seconds = value;
  return true;
}

std::string SkipSecondsText(int seconds) {
  return seconds == kAutoIntro ? "auto" : std::to_string(seconds);
}

BookTrim ResolveTrim(const SkipSetting& skip, const std::vector<Text>& episodes,
                     SharedIntro* found) {
  *found = SharedIntro();
  BookTrim trim;
  // Out-of-range settings are clamped, not rejected, before the conversion to milliseconds.
  trim.outroMs =
      static_cast<std::uint32_t>(std::clamp(skip.outroSeconds, 0, kMaxSkipSeconds)) * 1000;
  if (skip.introSeconds == kAutoIntro) {
    *found = FindSharedIntro(episodes);
    if (found->found) trim.introMs = found->ms;
  } else {
    trim.introMs =
        static_cast<std::uint32_t>(std::clamp(skip.introSeconds, 0, kMaxSkipSeconds)) * 1000;
  }
  return trim;
}

SharedIntro FindFolderIntro(const Text& folder) {
  std::string utf8;
  // A folder name that cannot become UTF-8 yields an empty SharedIntro; a listing error ends the
  // scan with whatever names were read so far.
  if (!TextToUtf8(folder, &utf8)) return SharedIntro();
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(std::filesystem::u8path(utf8), error), end;
       !error && it != end; it.increment(error)) {
    const std::u8string name = it->path().filename().u8string();
    names.emplace_back(reinterpret_cast<const char*>(name.data()), name.size());
  }
  // The episodes from 1 on, up to the first one missing.
  std::vector<Text> episodes;
  // Files 1, 2 and 4 give episodes 1 and 2 only: the scan stops at the first gap.
  int next = 1;
  for (int n : EpisodeNumbers(names)) {
    if (n != next) break;
    episodes.push_back(JoinPath(folder, EpisodeFileName(n)));
    ++next;
  }
  return FindSharedIntro(episodes);
}

Text SharedIntroLine(const SharedIntro& found) {
  if (!found.error.empty()) return ConcatText("找片头时出错：", found.error, "，不剪片头");
  if (!found.found) return "各集没有共同的片头，不剪片头";
  const unsigned ms = found.ms;
  // Milliseconds print as seconds with three decimals: 12345 gives "12.345".
  Text line = ConcatText("找到各集共同的片头：", ToText(static_cast<int>(ms / 1000)), ".",
                         ToText(static_cast<int>(ms % 1000 / 100)),
                         ToText(static_cast<int>(ms % 100 / 10)), ToText(static_cast<int>(ms % 10)),
                         " 秒（", ToText(static_cast<int>(found.packets)), " 个相同的音频包）");
  if (!found.differing.empty()) {
    Text list;
    for (std::size_t i = 0; i < found.differing.size(); ++i) {
      if (i > 0) list += "、";
      // differing holds 0-based indexes, shown 1-based.
      list += ToText(static_cast<int>(found.differing[i] + 1));
    }
    line += ConcatText("；第 ", list, " 集的开头与其他集不同");
  }
  return line;
}

Text KeptWholeLine(std::size_t episode) {
  // episode is 0-based here too, so 0 names episode 1.
  return ConcatText("第", ToText(static_cast<int>(episode + 1)), "集短于片头加片尾，整集保留");
}

Text TrimChangedLine() { return "片头片尾的设置已改变，整本书重新合并"; }

}  // namespace kestrin
