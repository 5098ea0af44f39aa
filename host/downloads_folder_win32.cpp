#include "host/downloads_folder.h"

#include "host/files.h"
#include "host/run_directory.h"

namespace kestrin {

bool FolderIsUsersOwn(const std::string&) { return true; }

DownloadsFolderChoice ChooseDownloadsFolder() { return ChooseDownloadsFolder(RunDirectory()); }

DownloadsFolderChoice ChooseDownloadsFolder(const Text& programFolder) {
  return {JoinPath(programFolder, "Downloads"), true};
}

}  // namespace kestrin
