#include "app/main_window_created.h"

#include "host/downloads_folder.h"
#include "host/files.h"

namespace kestrin {

void OnMainWindowCreated() {
  DownloadsFolderChoice choice = ChooseDownloadsFolder();
  if (FileExists(choice.folder)) return;
  if (choice.besideProgram) {
    MakeDirectory(choice.folder);
  } else {
    MakeDirectories(choice.folder);
  }
}

}  // namespace kestrin
