#include "app/main_window_created.h"

#include "app/following.h"
#include "host/downloads_folder.h"

namespace kestrin {

void OnMainWindowCreated(const WindowOptions& options) {
  MakeDownloadsFolder();
  RepairScheduleAtStart(options);
  // What else a window's start sets right comes here, once for both windows.
}

}  // namespace kestrin
