// MainWindow in Win32: the program's one window, its controls, and the
// message loop that runs until the window is closed.
#pragma once

#include "job/book_download.h"

namespace kestrin {

// The whole life of the window: host services, MainWindow, the message loop.
// Each run of the button starts from `job` (the window fills in where the
// files go and the progress bar). Returns the process's exit code.
int RunMainWindow(const BookDownloadOptions& job);

}  // namespace kestrin
