/*
 * Builds the options setup for the test variants: settings in a "settings" folder beside the
 * program unless --settings-folder names another, and an openFolder callback that appends each
 * folder as a UTF-8 line to the --open-log file, or reports success without opening anything when
 * no log is given.
 */
#include "app/test_options_flags.h"

#include <cstdio>
#include <string>

#include "host/files.h"
#include "host/run_directory.h"
#include "host/text_encoding.h"

namespace kestrin {

OptionsSetup ParseTestOptionsFlags(const std::vector<Text>& args) {
  OptionsSetup setup;
  setup.settings = {JoinPath(RunDirectory(), "settings"), kSettingsFileName};
  Text openLog;
  // Stopping one short of the end means a flag always has its value; a flag given as the last
  // argument is ignored.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (CompareText(args[i], "--settings-folder") == 0) {
      setup.settings.folder = args[++i];
    } else if (CompareText(args[i], "--open-log") == 0) {
      openLog = args[++i];
    }
  }
  setup.openFolder = [openLog](const Text& folder) {
    if (openLog.empty()) return true;
    std::string path;
    if (!TextToUtf8(openLog, &path)) return false;
    FILE* log = std::fopen(path.c_str(), "ab");
    // A log that cannot be opened counts as a failed open.
    if (log == nullptr) return false;
    const std::string line = TextToUtf8Lossy(folder) + "\n";
    std::fwrite(line.data(), 1, line.size(), log);
    std::fclose(log);
    return true;
  };
  return setup;
}

}  // namespace kestrin
