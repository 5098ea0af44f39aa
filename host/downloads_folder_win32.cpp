#include "host/downloads_folder.h"

#include "host/files.h"
#include "host/run_directory.h"

namespace kestrin {

bool FolderIsUsersOwn(const std::string&) { return true; }

DownloadsFolderChoice ChooseDownloadsFolder() {
  return {JoinPath(RunDirectory(), "Downloads"), true};
}

}  // namespace kestrin
