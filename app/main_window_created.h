// The created event of MainWindow.
#pragma once

namespace kestrin {

// Makes the downloads folder (host/downloads_folder.h) when it is missing:
// beside the program one level deep, as the job expects it; the user's
// download folder with its parents. Nothing is shown when it fails.
void OnMainWindowCreated();

}  // namespace kestrin
