#include "app/test_variant_flags.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/files.h"
#include "host/run_directory.h"
#include "host/text_encoding.h"

namespace kestrin {

namespace {

// One line (UTF-8) at the end of the file at `logPath`.
bool AppendLogLine(const Text& logPath, const Text& text) {
  std::string path;
  if (!TextToUtf8(logPath, &path)) return false;
  FILE* log = std::fopen(path.c_str(), "ab");
  if (log == nullptr) return false;
  const std::string line = TextToUtf8Lossy(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), log);
  std::fclose(log);
  return true;
}

}  // namespace

TestVariantFlags ParseTestVariantFlags(const std::vector<Text>& args) {
  TestVariantFlags flags;
  flags.options.settings = {JoinPath(RunDirectory(), "settings"), kSettingsFileName};
  Text openLog;
  Text noticeLog;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const Text& name = args[i];
    if (CompareText(name, "--episode-prefix") == 0) {
      flags.job.episodePrefix = args[++i];
    } else if (CompareText(name, "--fixed-delay-ms") == 0) {
      flags.job.fixedDelayMs = std::atoi(args[++i].c_str());
    } else if (CompareText(name, "--settings-folder") == 0) {
      flags.options.settings.folder = args[++i];
    } else if (CompareText(name, "--open-log") == 0) {
      openLog = args[++i];
    } else if (CompareText(name, "--notice-log") == 0) {
      noticeLog = args[++i];
    }
  }
  flags.options.openFolder = [openLog](const Text& folder) {
    return openLog.empty() || AppendLogLine(openLog, folder);
  };
  // Nothing reaches the desktop from a test.
  flags.options.sendNotice = [noticeLog](const Notice& notice) {
    return !noticeLog.empty() && AppendLogLine(noticeLog, notice.body);
  };
  // The daily check's units in a folder of the test's own (Linux): no user
  // manager is told. Windows' task is registered in the test's wine prefix.
  flags.options.schedule.unitFolder = JoinPath(flags.options.settings.folder, "systemd-user");
  return flags;
}

}  // namespace kestrin
