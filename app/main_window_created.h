// The created event of MainWindow, the same for both windows.
#pragma once

namespace kestrin {

class WindowOptions;

// Makes the downloads folder when it is missing (MakeDownloadsFolder,
// host/downloads_folder.h; nothing is shown when it fails), and the daily
// check of the followed books agree with their list (a timer or task
// removed by hand comes back).
void OnMainWindowCreated(const WindowOptions& options);

}  // namespace kestrin
