#include "app/test_variant_flags.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/files.h"
#include "host/run_directory.h"
#include "host/text_encoding.h"

namespace kestrin {

TestVariantFlags ParseTestVariantFlags(const std::vector<Text>& args) {
  TestVariantFlags flags;
  flags.options.settings = {JoinPath(RunDirectory(), "settings"), kSettingsFileName};
  Text openLog;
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
    }
  }
  flags.options.openFolder = [openLog](const Text& folder) {
    if (openLog.empty()) return true;
    std::string path;
    if (!TextToUtf8(openLog, &path)) return false;
    FILE* log = std::fopen(path.c_str(), "ab");
    if (log == nullptr) return false;
    const std::string line = TextToUtf8Lossy(folder) + "\n";
    std::fwrite(line.data(), 1, line.size(), log);
    std::fclose(log);
    return true;
  };
  return flags;
}

}  // namespace kestrin
