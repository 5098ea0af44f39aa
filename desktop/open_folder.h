// Shows a folder in the user's file manager.
#pragma once

#include "text/text.h"

namespace kestrin {

// Asks the desktop to open the folder (ShellExecute "open" on Windows, the
// default handler of its file: address elsewhere) and returns without
// waiting for the file manager. false when the folder does not exist or no
// handler took it.
bool OpenFolder(const Text& folder);

}  // namespace kestrin
