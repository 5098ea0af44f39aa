// The created event of MainWindow, the same for both windows.
#pragma once

namespace kestrin {

// Makes the downloads folder when it is missing (MakeDownloadsFolder,
// host/downloads_folder.h). Nothing is shown when it fails.
void OnMainWindowCreated();

}  // namespace kestrin
