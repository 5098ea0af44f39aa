#include "app/main_window_created.h"

#include "app/following.h"
#include "app/phone_feed.h"
#include "host/downloads_folder.h"

namespace kestrin {

void OnMainWindowCreated(const WindowOptions& options) {
  MakeDownloadsFolder();
  RepairScheduleAtStart(options);
  RepairFeedAtStart(options);
  // What else a window's start sets right comes here, once for both windows.
}

}  // namespace kestrin
