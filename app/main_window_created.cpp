#include "app/main_window_created.h"

#include "host/downloads_folder.h"

namespace kestrin {

void OnMainWindowCreated() {
  MakeDownloadsFolder();
  // What else a window's start sets right comes here, once for both windows.
}

}  // namespace kestrin
